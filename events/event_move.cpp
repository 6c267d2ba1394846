/*
 * Gives a stored event a new base name by copying its files there and, as a separate call,
 * removing the old ones. The sidecar drives this: it is read first, because it alone names the
 * clip, and a rewritten version is published last. Copying leaves the sources in place and returns
 * the old clip path, which the removal needs from its caller. A step callback, if set, runs after
 * each file change, and an exception from it ends the work at that point.
 */
#include "events/event_move.h"

#include <filesystem>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/disk_held_events.h"
#include "events/event_temp_files.h"

namespace fs = std::filesystem;

namespace {

// Pictures share the base name, so copying and removal both find them by suffix. The clip and the
// sidecar are handled separately.
constexpr const char* kPictures[] = {".png", ".roi.png", ".net.png"};

// A disk refusal gets its own exception type, so callers can tell it from other write errors.
void Check(int error, const std::string& path) {
    if (error == 0) return;
    if (IsDiskRefusal(error)) throw DiskRefusedError(error);
    throw fs::filesystem_error("write event file", fs::u8path(path), std::error_code(error, std::generic_category()));
}

// The bytes under their final name through a temporary, so a kill never
// leaves half a file there.
void Publish(const std::string& temp, const std::string& to) {
    std::error_code ec;
    fs::rename(fs::u8path(temp), fs::u8path(to), ec);
    if (ec) throw fs::filesystem_error("rename event file", fs::u8path(temp), ec);
}

void Step(const MoveStep& step) {
    if (step) step();
}

// A hard link avoids copying the data, with a full read and write as the fallback where linking
// fails. After linking, old and new name share the same bytes until one is removed.
void PlaceCopy(const std::string& from, const std::string& to, const MoveStep& step) {
    const std::string temp = TempPathFor(to);
    std::error_code ec;
    // Linking fails on a name already taken, so a leftover temporary has to go first.
    fs::remove(fs::u8path(temp), ec);
    fs::create_hard_link(fs::u8path(from), fs::u8path(temp), ec);
    if (ec) {
        const std::vector<uint8_t> bytes = ReadFileBytes(from);
        Check(WriteDurable(temp, bytes.data(), bytes.size()), temp);
    }
    Step(step);
    Publish(temp, to);
    // A rename onto another link of the same file (a move done again after a
    // kill) changes nothing and leaves the temporary.
    fs::remove(fs::u8path(temp), ec);
    Step(step);
}

nlohmann::json ReadSidecar(const std::string& base) {
    const std::vector<uint8_t> sidecar = ReadFileBytes(base + ".json");
    // With exceptions off, broken JSON yields a discarded value that is not an object, so it ends
    // in the same error as a missing "files" section.
    nlohmann::json doc = nlohmann::json::parse(sidecar.begin(), sidecar.end(), nullptr, false);
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object())
        throw std::runtime_error("no readable sidecar: " + base + ".json");
    return doc;
}

MovedEvent MovedNames(const nlohmann::json& doc, const std::string& from_base, const std::string& to_base) {
    const nlohmann::json& files = doc["files"];
    MovedEvent moved{to_base, to_base + ".png", {}, {}};
    moved.from_video =
        files.contains("video") && files["video"].is_string() ? files["video"].get<std::string>() : std::string();
    const std::string& video = moved.from_video;
    std::error_code ec;
    if (!video.empty() && fs::exists(fs::u8path(video), ec)) {
        // A clip that starts with the old base keeps its whole tail: base /a/ev_7 and clip
        // /a/ev_7.mp4 moved to /b/ev_9 give /b/ev_9.mp4. A clip named otherwise, such as /c/x.mkv,
        // keeps only its extension and becomes /b/ev_9.mkv.
        const std::string tail = video.compare(0, from_base.size(), from_base) == 0
                                     ? video.substr(from_base.size())
                                     : PathUtf8(fs::u8path(video).extension());
        moved.video = to_base + tail;
    }
    return moved;
}

}  // namespace

MovedEvent PlanEventMove(const std::string& from_base, const std::string& to_base) {
    return MovedNames(ReadSidecar(from_base), from_base, to_base);
}

MovedEvent CopyEventFiles(const std::string& from_base, const std::string& to_base, int32_t id, const MoveStep& step) {
    nlohmann::json doc = ReadSidecar(from_base);
    const MovedEvent moved = MovedNames(doc, from_base, to_base);
    nlohmann::json& files = doc["files"];
    for (const char* suffix : kPictures) {
        std::error_code ec;
        if (fs::exists(fs::u8path(from_base + suffix), ec)) PlaceCopy(from_base + suffix, to_base + suffix, step);
    }
    if (!moved.video.empty()) PlaceCopy(moved.from_video, moved.video, step);
    // A negative id leaves the sidecar's event_id as it was.
    if (id >= 0) doc["event_id"] = id;
    files["image"] = moved.picture;
    files["net"] = to_base + ".net.png";
    files["roi"] = to_base + ".roi.png";
    // Empty when the old clip is not named or does not exist.
    files["video"] = moved.video;
    const std::string text = doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::string temp = TempPathFor(to_base + ".json");
    Check(WriteDurable(temp, reinterpret_cast<const uint8_t*>(text.data()), text.size()), temp);
    Step(step);
    Publish(temp, to_base + ".json");
    Step(step);
    SyncFolder(PathUtf8(fs::u8path(to_base).parent_path()));
    return moved;
}

// Files that are absent or cannot be removed are neither counted nor reported to the step, so a
// repeat after an interruption simply continues.
int RemoveEventFiles(const std::string& base, const std::string& video, const MoveStep& step) {
    std::vector<std::string> files;
    for (const char* suffix : kPictures) files.push_back(base + suffix);
    // The sidecar last: while any other file is left, it names the clip.
    if (!video.empty()) files.push_back(video);
    files.push_back(base + ".json");
    int removed = 0;
    for (const std::string& file : files) {
        std::error_code ec;
        if (!fs::remove(fs::u8path(file), ec)) continue;
        ++removed;
        Step(step);
    }
    return removed;
}

// The underscore is part of the comparison, so only a whole id is replaced: for old id 7 and new
// id 9, ev_7 becomes ev_9, but ev_17 becomes ev_17_9.
std::string BaseWithId(const std::string& base, int32_t old_id, int32_t id) {
    const std::string tail = "_" + std::to_string(old_id);
    if (base.size() > tail.size() && base.compare(base.size() - tail.size(), tail.size(), tail) == 0)
        return base.substr(0, base.size() - tail.size()) + "_" + std::to_string(id);
    return base + "_" + std::to_string(id);
}
