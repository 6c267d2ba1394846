/*
 * Scans recorded files one after another on the calling thread. For each file the job builds a
 * temporary CamPlugin from the given configuration and a plug-in entry that has scan_file, ties it
 * to the global meteor queue and hands the meteors returned by Detect to a callback. The two tasks
 * wrap that job: their callbacks put the meteors into the page's rows under UiDataMutex, and a
 * throw becomes the returned text. Progress and cancel are shared atomics, so another thread can
 * watch or stop a run.
 */
#include "app/file_detection/file_detection_job.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "app/app_state.h"
#include "app/camera_publish.h"
#include "app/output_registry.h"
#include "app/services.h"
#include "app/ui_data.h"
#include "capture/cam_plugin.h"
#include "capture/meteor_queue.h"

namespace fs = std::filesystem;

std::atomic<float> FileDetectionProgress{1.0f};
std::atomic<bool> FileDetectionCancel{false};
std::function<void(int)> FileDetectionFileHook;

namespace {

// A regular file; an input whose status cannot be read is skipped with a warning.
bool IsScannableFile(const std::string& path) {
    std::error_code ec;
    const fs::file_status status = fs::status(fs::u8path(path), ec);
    // A missing file gets no warning: its status is not_found, so the last line returns false.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        spdlog::warn("File detection: cannot read the status of '{}' ({}); skipped", path, ec.message());
        return false;
    }
    return fs::is_regular_file(status);
}

// The custom folder when it exists as a directory, else empty (the "vt"
// subfolder beside each file is used).
std::string UsableOutputFolder(bool custom_output, const std::string& folder) {
    if (!custom_output || folder.empty()) return {};
    std::error_code ec;
    const fs::path p = fs::u8path(folder);
    const bool dir = fs::is_directory(p, ec);
    // A missing folder falls back silently, while other errors are logged first. In both cases the
    // empty result selects the subfolder.
    if (ec && ec != std::errc::no_such_file_or_directory)
        spdlog::warn("File detection: cannot read the output folder '{}' ({}); using the 'vt' subfolder", folder,
                     ec.message());
    if (!dir) return {};
    return p.lexically_normal().string();
}

std::string RunJob(const char* label, const std::function<void()>& job) {
    try {
        job();
        return {};
    } catch (const std::exception& e) {
        spdlog::error("{}: {}", label, e.what());
        // A throw skips the job's own final store, so the progress is set to 1.0 here; otherwise
        // it would keep showing a running job.
        FileDetectionProgress.exchange(1.0f);
        return e.what();
    } catch (...) {
        spdlog::error("{}: {}", label, "unknown error");
        FileDetectionProgress.exchange(1.0f);
        return "unknown error";
    }
}

}  // namespace

const CameraPluginEntry* TryFileScanPlugin(const CameraRegistry& registry, const std::string& type) {
    if (type.empty() || type == "V4L2") return nullptr;
    const CameraPluginEntry* entry = FindPluginEntry(registry, type);
    return entry && entry->table.scan_file ? entry : nullptr;
}

const CameraPluginEntry* ChooseFileScanPlugin(const CameraRegistry& registry, const CameraConfig& config) {
    // With type "V4L2" or an empty type the first try gives null and OPENCV is next. A type whose
    // entry lacks scan_file is passed over in the same way.
    for (const std::string& type : {config.type, std::string("OPENCV"), std::string("LIBAV"), std::string("GSTREAMER")})
        if (const CameraPluginEntry* entry = TryFileScanPlugin(registry, type)) return entry;
    for (const auto& [type, entry] : registry)
        if (entry.table.scan_file && type != "V4L2") return &entry;
    return nullptr;
}

void StoreFileResult(FileResultRows& rows, int index, MeteorPtrList meteors) {
    std::lock_guard<std::mutex> lock(UiDataMutex);
    // The sign is tested before the cast, since -1 as size_t would be a huge number. The size is
    // read under the lock together with the write.
    if (index >= 0 && static_cast<size_t>(index) < rows.size())
        rows[static_cast<size_t>(index)].meteors = std::move(meteors);
}

void FileDetectionJob(CameraConfig config, StationCfg station, std::vector<std::string> paths, bool use_file_time,
                      int64_t start_time, bool custom_output, std::string output_folder, FileResultCallback on_result) {
    // The cancel flag is cleared by whoever launches the job, never here: a
    // cancel (or the program closing) right after the launch must hold.
    FileDetectionProgress.exchange(0.0f);
    if (paths.empty()) {
        FileDetectionProgress.exchange(1.0f);
        return;
    }
    output_folder = UsableOutputFolder(custom_output, output_folder);
    // From here the flag means that a usable folder exists, so a rejected custom folder acts as if
    // none had been asked for.
    custom_output = !output_folder.empty();

    static const CameraRegistry no_cameras;
    static const DetectorRegistry no_detectors;
    const CameraRegistry& cameras = Plugins ? Plugins->camera : no_cameras;
    const DetectorRegistry& detectors = Plugins ? Plugins->detector : no_detectors;

    const size_t n = paths.size();
    // Each file owns an equal part of the bar. With 4 files share is 0.25, so file 1 at half way
    // shows 0.5 * 0.25 + 0.25 = 0.375. The empty list has already returned, so n is not zero.
    const float share = 1.0f / static_cast<float>(n);
    for (size_t k = 0; k < n; ++k) {
        if (FileDetectionCancel.load()) break;
        const std::string& path = paths[k];
        if (!IsScannableFile(path)) continue;
        if (FileDetectionFileHook) FileDetectionFileHook(static_cast<int>(k));

        CameraConfig file_camera = config;
        // File 0 gets id -1 and file 1 gets -2; the + 1 keeps 0 out of use.
        file_camera.id = -static_cast<int32_t>(k + 1);
        file_camera.device = path;
        const std::string folder = custom_output ? output_folder : (fs::u8path(path).parent_path() / "vt").string();
        // Registered before the scan starts, so the folder is already known under this id when the
        // camera can first queue a meteor.
        CameraOutputs().SetFileDetection(file_camera.id,
                                         CameraOutputInfo{folder, config.name.empty() ? "filedet" : config.name, ""});

        const CameraPluginEntry* entry = ChooseFileScanPlugin(cameras, config);
        if (!entry) {
            spdlog::error("No camera plugin with file scanning support; cannot scan file {}", path);
            FileDetectionProgress.exchange(static_cast<float>(k + 1) * share);
            continue;
        }
        // The type of the entry really chosen replaces the configured one, which may name a
        // plug-in that cannot scan files.
        file_camera.type = entry->type;
        auto camera = std::make_unique<CamPlugin>(file_camera, &GlobalMeteorQueue(), station, entry, &detectors);
        PublishMaskSnapshot(*camera, "File camera");

        const float offset = static_cast<float>(k) * share;
        FileDetectionProgress.exchange(offset);
        const std::function<void(float)> listener = [offset, share](float p) {
            FileDetectionProgress.exchange(std::clamp(p, 0.0f, 1.0f) * share + offset);
        };
        // A null start time stands for "use the file's time". The listener and start_time are
        // passed by address, so both stay alive across the call.
        MeteorPtrList result =
            camera->Detect(true, &listener, &FileDetectionCancel, use_file_time ? nullptr : &start_time);
        const size_t found = result.size();
        // Runs before the cancel check below, so a cancelled scan still hands over what Detect
        // returned. The list is copied into the callback, and the local one is cleared afterwards.
        if (on_result) on_result(static_cast<int>(k), result);
        spdlog::trace("{} meteors found in {}", found, path);
        FileDetectionProgress.exchange(offset + share);
        camera.reset();
        result.clear();
        if (FileDetectionCancel.load()) break;
    }
    // Also reached after a cancel or when the last files were skipped, so the bar ends full in
    // those cases too.
    FileDetectionProgress.exchange(1.0f);
}

std::string DetectFilesTask::Run() {
    FileResultRows* target = rows;
    return RunJob("FileDetection", [&] {
        FileDetectionJob(config, station, paths, use_file_time, start_time, custom_output, output_folder,
                         [target](int index, MeteorPtrList meteors) {
                             if (target) StoreFileResult(*target, index, std::move(meteors));
                         });
    });
}

std::string RedetectFileTask::Run() {
    FileResultRows* target = rows;
    // The job's list holds one path, so its own index is always 0 and is ignored: row_index 5
    // fills row 5. The default -1 fails the range check and stores nothing.
    const int32_t row = row_index;
    return RunJob("FileDetection", [&] {
        FileDetectionJob(config, station, {path}, use_file_time, start_time, custom_output, output_folder,
                         [target, row](int, MeteorPtrList meteors) {
                             if (target) StoreFileResult(*target, row, std::move(meteors));
                         });
    });
}
