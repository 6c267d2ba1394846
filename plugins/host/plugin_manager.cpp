/*
 * Finds plug-in libraries on disk, loads them and files their function tables by category and
 * type. LoadDirectory gathers candidates and passes them in sorted order to LoadPlugin, which
 * reads the descriptor, checks versions and picks the getter for the category; RegisterPlugin then
 * fetches, copies and validates the table. A library is kept only after its registration
 * succeeded, otherwise it is unloaded again and the reason logged. Registry entries point into
 * library code, so they must not outlive the libraries list.
 */
#include "plugins/host/plugin_manager.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <spdlog/spdlog.h>

#include "platform/dynamic_library.h"
#include "platform/paths.h"
#include "plugins/host/plugin_descriptor.h"
#include "plugins/host/plugin_validation.h"

namespace fs = std::filesystem;

namespace {

// The host's copy of a returned table: min(reported, host) bytes, zero beyond.
// A slot cut by the reported size is cleared too, so users may test any slot
// for null. get_options of a minor-0 table is never used.
template <class Api>
Api CopyPluginTable(const Api& returned) {
    Api copy{};
    uint32_t usable = std::min<uint32_t>(returned.struct_size, sizeof(Api));
    // The first 8 bytes are taken as they come; after them only whole 8-byte slots count, so no
    // pointer is copied in half. A usable size of 100 gives 8 + 92 / 8 * 8 = 96 and drops the 4
    // stray bytes.
    uint32_t whole = usable <= 8 ? usable : 8 + (usable - 8) / 8 * 8;
    std::memcpy(&copy, &returned, whole);
    if (copy.api_minor == 0) copy.get_options = nullptr;
    return copy;
}

// Common path of the Register functions. `validate` returns an empty string to accept a table.
// `options_threshold` is the table size in bytes from which get_options is consulted; a smaller
// table still registers, just without options. False means the reason is already logged and the
// caller should let the library go.
template <class Api>
bool RegisterPlugin(PluginStatus (*getter)(uint32_t, Api*), PluginInfo info, PluginRegistry<Api>& registry,
                    std::string (*validate)(const Api&), uint32_t options_threshold) {
    // Zeroed first, so a slot the getter leaves alone reads as null.
    Api table{};
    table.struct_size = sizeof(Api);
    PluginStatus status = getter(PLUGIN_API_MINOR, &table);
    if (status != PLUGIN_OK) {
        PluginManager::RejectPlugin(info.path,
                                    "api getter failed with status " + std::to_string(static_cast<uint32_t>(status)));
        return false;
    }
    Api copy = CopyPluginTable(table);
    std::string reason = validate(copy);
    if (!reason.empty()) {
        PluginManager::RejectPlugin(info.path, reason);
        return false;
    }
    // Called without a null test, so this has to stay behind the validation.
    copy.set_log(PluginLogCallback, nullptr);
    // The copy still carries the size the plug-in reported, which may exceed the host's struct, so
    // it is limited again.
    uint32_t usable = std::min<uint32_t>(copy.struct_size, sizeof(Api));
    if (usable >= options_threshold && copy.get_options) info.options = ConvertOptionDescriptors(copy.get_options);

    // The first plug-in of a type keeps its place. A later one is refused here, after its log
    // callback was set and its options were read.
    auto found = registry.find(info.type);
    if (found != registry.end()) {
        PluginManager::RejectPlugin(
            info.path, "duplicate type '" + info.type + "' already registered from " + found->second.info.path);
        return false;
    }
    // Copied out because `info` is moved into the entry, while the type is also needed as the map
    // key.
    std::string type = info.type;
    registry.emplace(type, PluginEntry<Api>{type, std::move(info), copy});
    return true;
}

// The cast is unchecked: `Fn` must match the exported function's real signature. A missing symbol
// stays null, which callers test.
template <class Fn>
Fn SymbolAs(const PluginLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(library.Symbol(name));
}

// Relative paths are anchored at the executable's folder so that nothing is
// ever loaded from the working directory or the loader's search path.
fs::path AnchoredPath(const std::string& path) {
    // With the program in /opt/app, "plugins" becomes /opt/app/plugins; an absolute path is
    // returned unchanged.
    fs::path p(path);
    if (p.is_absolute()) return p;
    return fs::path(DefaultPluginDirectory()) / p;
}

}  // namespace

// Registries go first because their entries hold function pointers into the libraries; unloading
// first would leave them dangling. Contexts made through these tables must be gone by then as
// well.
PluginManager::~PluginManager() {
    skyfit_solver.clear();
    video_reader.clear();
    video_exporter.clear();
    detector.clear();
    classifier.clear();
    camera.clear();
    for (LoadedPlugin& plugin : libraries) plugin.library.Release();
    libraries.clear();
}

std::string DefaultPluginDirectory() {
    std::string directory = platform::ExecutableDirectory();
    return directory.empty() ? std::string(".") : directory;
}

// The prefix must stand at the very start and in this case: "cls_a.so" passes, "libcls_a.so" does
// not. A name shorter than the prefix simply compares unequal.
bool IsPluginCandidate(const std::string& file_name) {
    static const char* const prefixes[] = {"cam_", "cls_", "det_", "sfsolve_", "vexp_", "vreader_"};
    for (const char* prefix : prefixes)
        if (file_name.compare(0, std::strlen(prefix), prefix) == 0) return true;
    return false;
}

void CollectPluginCandidates(std::vector<std::string>& candidates, const fs::directory_entry& entry) {
    const fs::path& path = entry.path();
    // status follows symbolic links, so a link to a regular file is accepted.
    if (!fs::is_regular_file(fs::status(path))) return;
    if (path.extension().string() != platform::SharedLibrarySuffix()) return;
    if (!IsPluginCandidate(path.filename().string())) return;
    candidates.push_back(path.string());
}

// Looks in the folder itself and one level of subfolders, no deeper. A missing folder is only a
// debug message. File-system errors during the scan reach the caller as exceptions, whereas
// standard exceptions from a single plug-in are handled in LoadPlugin.
void PluginManager::LoadDirectory(const std::string& directory) {
    fs::path root = AnchoredPath(directory);
    if (!fs::is_directory(fs::status(root))) {
        spdlog::debug("Plugin dir not found: {}", root.string());
        return;
    }
    std::vector<std::string> candidates;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        if (fs::is_directory(fs::status(entry.path()))) {
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path()))
                CollectPluginCandidates(candidates, inner);
        } else {
            CollectPluginCandidates(candidates, entry);
        }
    }
    // Directory order is unspecified, so sorting makes the load order repeatable. It also settles
    // duplicates: if a/cls_x.so and b/cls_x.so declare the same type, the one in a wins.
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& path : candidates) LoadPlugin(path);
}

// Returns true when the warning was given. Only meaningful after the directory has been loaded,
// since it looks at the camera registry.
bool WarnWhenNoCameraPlugin(const PluginManager& manager, const std::string& directory) {
    if (!manager.camera.empty()) return false;
    spdlog::warn("No camera plug-in found in '{}': cameras cannot be added or started",
                 AnchoredPath(directory).string());
    return true;
}

void PluginManager::RejectPlugin(const std::string& path, const std::string& reason) {
    // Path and reason travel as an argument, so braces inside them are not taken for format
    // fields.
    spdlog::warn("Plugin load rejected: {}", path + ": " + reason);
}

// Loads one library and registers it, or logs why not; standard exceptions do not leave this
// function. `library` owns the handle until the end, so every early return unloads the plug-in.
void PluginManager::LoadPlugin(const std::string& path) {
    PluginLibrary library;
    try {
        std::string system_error;
        platform::LibraryHandle handle = platform::LoadLibraryFile(AnchoredPath(path).string(), &system_error);
        if (!handle) {
            std::string detail = system_error.empty() ? "" : " (" + system_error + ")";
            throw std::runtime_error("LoadLibrary failed: " + path + detail);
        }
        library = PluginLibrary(handle);

        auto plugin_info = SymbolAs<PluginInfoFn>(library, "plugin_info");
        if (!plugin_info) return RejectPlugin(path, "missing plugin_info symbol");
        const char* text = plugin_info();
        if (!text) return RejectPlugin(path, "plugin_info() returned null");
        PluginInfo info;
        std::string reason;
        // The parsed strings are copies, so `info` does not depend on the library's memory.
        if (!ParsePluginInfo(text, &info, &reason)) return RejectPlugin(path, reason);
        info.path = path;
        // The major version must match exactly, while the minor one only has to be reached: a host
        // at minor 2 would take a plug-in asking for 2 and refuse one asking for 3.
        if (info.api_major != PLUGIN_API_MAJOR)
            return RejectPlugin(path, "api_major " + std::to_string(info.api_major) +
                                          " incompatible with host api_major " + std::to_string(PLUGIN_API_MAJOR));
        if (info.min_host_minor > PLUGIN_API_MINOR)
            return RejectPlugin(path, "min_host_minor " + std::to_string(info.min_host_minor) +
                                          " above host api_minor " + std::to_string(PLUGIN_API_MINOR));

        // Copied now because `info` is moved into the registration, and both are needed
        // afterwards.
        std::string category = info.category;
        std::string type = info.type;
        auto missing = [&](const char* getter) {
            RejectPlugin(path, std::string("missing required symbol: ") + getter);
        };
        bool registered = false;
        if (category == "camera") {
            auto getter = SymbolAs<CameraPluginGetApiFn>(library, "cam_plugin_get_api_v1");
            if (!getter) return missing("cam_plugin_get_api_v1");
            registered = RegisterCameraPlugin(getter, std::move(info), camera);
        } else if (category == "classifier") {
            auto getter = SymbolAs<ClassifierPluginGetApiFn>(library, "cls_plugin_get_api_v1");
            if (!getter) return missing("cls_plugin_get_api_v1");
            registered = RegisterClassifierPlugin(getter, std::move(info), classifier);
        } else if (category == "detector") {
            auto getter = SymbolAs<DetectorPluginGetApiFn>(library, "det_plugin_get_api_v1");
            if (!getter) return missing("det_plugin_get_api_v1");
            registered = RegisterDetectorPlugin(getter, std::move(info), detector);
        } else if (category == "video_exporter") {
            auto getter = SymbolAs<VideoExporterPluginGetApiFn>(library, "vexp_plugin_get_api_v1");
            if (!getter) return missing("vexp_plugin_get_api_v1");
            registered = RegisterVideoExporterPlugin(getter, std::move(info), video_exporter);
        } else if (category == "video_reader") {
            auto getter = SymbolAs<VideoReaderPluginGetApiFn>(library, "vreader_plugin_get_api_v1");
            if (!getter) return missing("vreader_plugin_get_api_v1");
            registered = RegisterVideoReaderPlugin(getter, std::move(info), video_reader);
        } else if (category == "skyfit_solver") {
            auto getter = SymbolAs<SkyFitSolverPluginGetApiFn>(library, "sfsolve_plugin_get_api_v1");
            if (!getter) return missing("sfsolve_plugin_get_api_v1");
            registered = RegisterSkyFitSolverPlugin(getter, std::move(info), skyfit_solver);
        } else {
            return RejectPlugin(path, "unknown category '" + category + "'");
        }
        // RegisterPlugin has already logged the reason; leaving the function unloads the library.
        if (!registered) return;
        // Moving the owner into the list keeps the code behind the registered table loaded until
        // the manager is destroyed.
        libraries.push_back(LoadedPlugin{std::move(library), category, type});
        spdlog::info("Loaded plugin [{}]: {}", category, type);
    } catch (const std::exception& e) {
        library.Release();
        RejectPlugin(path, e.what());
    }
}

// The last argument is the options threshold of RegisterPlugin. It differs between the categories,
// so it has to be looked at again when a table layout changes.
bool RegisterCameraPlugin(CameraPluginGetApiFn getter, PluginInfo info, CameraRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateCameraApi, 120);
}

bool RegisterClassifierPlugin(ClassifierPluginGetApiFn getter, PluginInfo info, ClassifierRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateClassifierApi, 64);
}

bool RegisterDetectorPlugin(DetectorPluginGetApiFn getter, PluginInfo info, DetectorRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateDetectorApi, 96);
}

bool RegisterVideoExporterPlugin(VideoExporterPluginGetApiFn getter, PluginInfo info, VideoExporterRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateVideoExporterApi, 88);
}

bool RegisterVideoReaderPlugin(VideoReaderPluginGetApiFn getter, PluginInfo info, VideoReaderRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateVideoReaderApi, 96);
}

bool RegisterSkyFitSolverPlugin(SkyFitSolverPluginGetApiFn getter, PluginInfo info, SkyFitSolverRegistry& registry) {
    return RegisterPlugin(getter, std::move(info), registry, ValidateSkyFitSolverApi, 88);
}

// Copies every text into host strings, so the result stays valid whatever the plug-in does with
// its descriptors. A null function, a failed call or a null array gives an empty list, which does
// not stop the registration.
std::vector<PluginOptionSpec> ConvertOptionDescriptors(PluginGetOptionsFn get_options) {
    std::vector<PluginOptionSpec> specs;
    if (!get_options) return specs;
    const PluginOptionDescriptor* descriptors = nullptr;
    uint32_t count = 0;
    if (get_options(&descriptors, &count) != PLUGIN_OK || !descriptors) return specs;
    try {
        // Throws for a count that cannot be allocated, before any descriptor is read.
        specs.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const PluginOptionDescriptor& d = descriptors[i];
            PluginOptionSpec spec;
            spec.key = d.key ? d.key : "";
            // Uses the key already stored in `spec`, so a descriptor without a label is shown
            // under its key, and one without either gets two empty strings.
            spec.label = d.label ? d.label : spec.key;
            spec.type = static_cast<int32_t>(d.type);
            spec.default_json = d.default_json ? d.default_json : "";
            spec.min = d.min;
            spec.max = d.max;
            spec.step = d.step;
            spec.values_json = d.values_json ? d.values_json : "";
            spec.flags = d.flags;
            specs.push_back(std::move(spec));
        }
    } catch (const std::exception&) {
        // An absurd count is the plug-in's fault; it simply gets no options.
        specs.clear();
    }
    return specs;
}

// Handed to every plug-in through set_log, so it has C linkage and can be called whenever plug-in
// code runs. Messages are dropped when there is no default logger.
extern "C" void PluginLogCallback(void* /*user*/, int level, const char* message) {
    try {
        std::shared_ptr<spdlog::logger> logger = spdlog::default_logger();
        if (!logger) return;
        // Keeps the cast below within the real levels: -1 becomes trace, and 99 becomes critical
        // instead of a value outside the enum.
        int clamped =
            std::clamp(level, static_cast<int>(spdlog::level::trace), static_cast<int>(spdlog::level::critical));
        // The text is the message itself, never a format string.
        logger->log(static_cast<spdlog::level::level_enum>(clamped), spdlog::string_view_t(message ? message : ""));
    } catch (...) {
        // Nothing may unwind into plug-in code.
    }
}
