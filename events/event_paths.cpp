/*
 * Works out where an event's files go and prepares that place. PlanEventOutputPaths picks the
 * camera's root and tags from its registry entry or from fallbacks, and ApplyFolderLayout puts the
 * dated folder under that root. BuildEventOutputPaths takes the same plan, makes the folder and
 * leaves a redacted copy of the camera's configuration there; MeteorBaseName then builds the file
 * name from the finished paths. BuildEventOutputPaths and ResetCameraConfigCopies share one map
 * without a lock, so they must not run at the same time.
 */
#include "events/event_paths.h"

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "capture/redact_url.h"
#include "events/camera_name.h"
#include "events/disk_held_events.h"
#include "platform/replace_file.h"

namespace fs = std::filesystem;

namespace {

// Camera id -> folder that last received the camera's configuration copy.
std::map<int32_t, std::string> CameraConfigCopyFolders;

// localtime_r returns null when the year does not fit a tm. Throwing there keeps the zeroed struct
// from passing as a date, which would print as 19000100.
std::tm LocalTime(int64_t t) {
    std::tm out{};
    const std::time_t tt = static_cast<std::time_t>(t);
    if (!localtime_r(&tt, &out)) throw fmt::format_error("time_t value out of range");
    return out;
}

std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Works on the text alone: "a/./b/../c" becomes "a/c". Nothing is looked up on disk, so the folder
// need not exist yet and links are not resolved.
std::string Normal(const fs::path& p) {
    return Utf8(p.lexically_normal());
}

// A relative path that stays below its base.
bool StaysInside(const fs::path& relative) {
    // With either of these, base / relative would drop the base: "/data" / "/tmp" is just "/tmp".
    if (relative.has_root_name() || relative.has_root_directory()) return false;
    // Compares whole segments, so "a..b" passes, while "x/../y" is refused even though it would
    // end inside.
    for (const fs::path& part : relative)
        if (part == "..") return false;
    return true;
}

// Redacts every string of the document as the reader will see it (escapes
// such as "\/" or "\u0040" undone), also inside option texts that are JSON
// of their own. True when something was changed.
bool RedactParsedStrings(nlohmann::json& value, int depth) {
    // Bounds the recursion, which grows with nested containers and also with JSON held inside
    // strings.
    if (depth > 64) return false;
    bool changed = false;
    if (value.is_object() || value.is_array()) {
        // The recursive call stands left of the ||, so it still runs for the items after the first
        // change. Swapped, one hit would skip all the later ones.
        for (auto& item : value) changed = RedactParsedStrings(item, depth + 1) || changed;
    } else if (value.is_string()) {
        std::string text = value.get<std::string>();
        // Parsed without exceptions, since ordinary text is not JSON. A text such as "12" does
        // parse, but as a number, and goes on to the plain redaction below.
        nlohmann::json inner = nlohmann::json::parse(text, nullptr, false);
        // The inner document is written back only when something in it changed, so untouched
        // option texts keep their own spacing.
        if (!inner.is_discarded() && (inner.is_object() || inner.is_array()) && RedactParsedStrings(inner, depth + 1))
            text = inner.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const std::string redacted = RedactStreamUrl(text);
        // Compared with the stored string, not with the local text, so a change made only inside
        // the inner JSON counts too.
        if (redacted != value.get_ref<const std::string&>()) {
            value = redacted;
            changed = true;
        }
    }
    return changed;
}

void CopyConfigRedacted(const std::string& source, const fs::path& target) {
    std::ifstream in(fs::u8path(source), std::ios::binary);
    if (!in) return;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return;
    std::string redacted = RedactStreamUrl(text);
    // The text keeps its layout unless a password is still there once parsed.
    nlohmann::json document = nlohmann::json::parse(redacted, nullptr, false);
    if (!document.is_discarded() && RedactParsedStrings(document, 0))
        redacted = document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    platform::ReplaceFile(target, redacted.data(), redacted.size(), platform::FileAccess::kShared);
}

}  // namespace

std::string ReplaceAllOccurrences(std::string text, const std::string& search, const std::string& replacement) {
    // An empty search matches at every position, so the loop below would not end.
    if (search.empty()) return text;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos) {
        text.replace(pos, search.size(), replacement);
        // Steps over the inserted text, so a replacement that contains the search ("a" to "aa") is
        // not expanded again.
        pos += replacement.size();
    }
    return text;
}

std::string ApplyFolderLayout(const std::string& root, const std::string& layout, const std::string& subdir_format,
                              int64_t t) {
    const std::tm d = LocalTime(t);
    const std::string yyyy = fmt::format("{:04d}", d.tm_year + 1900);
    const std::string yyyymm = fmt::format("{:04d}{:02d}", d.tm_year + 1900, d.tm_mon + 1);
    const std::string yyyymmdd = fmt::format("{:04d}{:02d}{:02d}", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
    const fs::path base = fs::u8path(root);
    const std::string mode = layout.empty() ? "yyyymmdd" : layout;
    if (mode == "flat") return Normal(base);
    // 5 March 2024 gives root/2024/202403/20240305.
    if (mode == "yyyymmdd_tree") return Normal(base / yyyy / yyyymm / yyyymmdd);
    if (mode == "custom" && !subdir_format.empty()) {
        // The longest token goes first: replacing YYYY earlier would turn YYYYMMDD into
        // "2024MMDD". On 5 March 2024 "YYYY/YYYYMMDD" becomes "2024/20240305".
        std::string r = ReplaceAllOccurrences(subdir_format, "YYYYMMDD", yyyymmdd);
        r = ReplaceAllOccurrences(r, "YYYYMM", yyyymm);
        r = ReplaceAllOccurrences(r, "YYYY", yyyy);
        const fs::path sub = fs::u8path(r);
        if (StaysInside(sub)) return Normal(base / sub);
        spdlog::warn("Event folder format leaves the camera root, using the date folder: {}", subdir_format);
    }
    // Also the result for an unknown layout name and for "custom" with an empty format.
    return Normal(base / yyyymmdd);
}

MeteorOutputPaths PlanEventOutputPaths(const Simd::Motion::Detector::Meteor& meteor, const AppConfig& config,
                                       double event_time, const CameraOutputSource* outputs) {
    MeteorOutputPaths paths;
    if (outputs) {
        if (std::optional<EventCameraOutput> info = outputs->Find(meteor.camid)) paths.camera = std::move(*info);
    }
    // A camera that is not registered or has no name is tagged by its id: 3 gives "cam3".
    paths.camera_tag = !paths.camera.name.empty() ? paths.camera.name : "cam" + std::to_string(meteor.camid);
    paths.file_tag = SanitizeCameraName(paths.camera_tag);

    const fs::path data = fs::u8path(config.data);
    fs::path root;
    if (!paths.camera.output_dir.empty()) {
        const fs::path dir = fs::u8path(paths.camera.output_dir);
        root = dir.is_absolute() ? dir : data / dir;
    } else {
        root = data / fs::u8path(paths.file_tag);
    }
    paths.root = Normal(root);
    paths.layout = config.storage_layout.empty() ? "yyyymmdd" : config.storage_layout;
    paths.subdir_format = config.storage_subdir_format;
    // Cut to whole seconds as in MeteorBaseName, so the folder's date and the time in the file
    // name agree when both get the same event time.
    paths.folder =
        ApplyFolderLayout(paths.root, paths.layout, paths.subdir_format, static_cast<int64_t>(std::trunc(event_time)));
    return paths;
}

MeteorOutputPaths BuildEventOutputPaths(const Simd::Motion::Detector::Meteor& meteor, const AppConfig& config,
                                        double event_time, const CameraOutputSource* outputs) {
    MeteorOutputPaths paths = PlanEventOutputPaths(meteor, config, event_time, outputs);
    const fs::path folder = fs::u8path(paths.folder);
    if (!fs::exists(folder)) {
        // A full disk refuses a new folder (a new day, a camera's first
        // event) as it refuses files: the event waits for room.
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec && IsDiskRefusal(ec.value())) throw DiskRefusedError(ec.value());
        if (ec) throw fs::filesystem_error("create_directories", folder, ec);
    }
    // A regular file in the folder's place would make every write below fail.
    if (!fs::is_directory(folder)) {
        spdlog::error("Fail to create dir : {}", paths.folder);
        // The empty folder is how the caller learns that the event cannot be stored; the other
        // paths stay filled in.
        paths.folder.clear();
        return paths;
    }

    if (!paths.camera.config_path.empty()) {
        auto it = CameraConfigCopyFolders.find(meteor.camid);
        // Only the last folder of each camera is remembered, so a new day's folder gets a fresh
        // copy, and so does a return to an earlier folder.
        if (it == CameraConfigCopyFolders.end() || it->second != paths.folder) {
            CopyConfigRedacted(paths.camera.config_path, folder / fs::u8path(paths.file_tag + ".config"));
            CameraConfigCopyFolders[meteor.camid] = paths.folder;
        }
    }
    return paths;
}

std::string MeteorBaseName(const Simd::Motion::Detector::Meteor& meteor, const MeteorOutputPaths& paths, int32_t id) {
    const double whole = std::trunc(meteor.eventTime);
    // The largest int64_t is about 9.22e18, and casting a larger double, an infinity or a NaN is
    // undefined, so these are refused before the cast.
    if (!std::isfinite(whole) || std::fabs(whole) > 9.2e18) throw fmt::format_error("time_t value out of range");
    const std::tm local = LocalTime(static_cast<int64_t>(whole));
    // File tag "cam3" and id 7 at 21:04:09 on 5 March 2024 give "20240305_210409_cam3_7".
    const std::string name = fmt::format("{:%Y%m%d_%H%M%S}_{}_{}", local, paths.file_tag, id);
    return Utf8(fs::u8path(paths.folder) / fs::u8path(name));
}

void ResetCameraConfigCopies() {
    CameraConfigCopyFolders.clear();
}
