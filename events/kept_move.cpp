#include "events/kept_move.h"

#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "events/event_temp_files.h"

namespace fs = std::filesystem;

namespace {

void Step(const MoveStep& step) {
    if (step) step();
}

// The name of a file in the marker's folder; empty for any other path, so a
// record never names a file elsewhere.
std::string NameIn(const fs::path& folder, const std::string& path) {
    const fs::path p = fs::u8path(path);
    return !path.empty() && p.parent_path() == folder ? PathUtf8(p.filename()) : std::string();
}

// A name read back from a record: a plain file name or nothing.
std::string PlainName(const nlohmann::json& record, const char* key) {
    if (!record.contains(key) || !record[key].is_string()) return {};
    const std::string name = record[key].get<std::string>();
    const fs::path p = fs::u8path(name);
    return p == p.filename() && name != "." && name != ".." ? name : std::string();
}

// The marker's bytes go through a temporary, so a kill leaves the old
// record or the new one, never half of one.
void WriteMarker(const std::string& marker, const std::string& text, const MoveStep& step = {}) {
    const std::string temp = TempPathFor(marker);
    if (const int error = WriteDurable(temp, reinterpret_cast<const uint8_t*>(text.data()), text.size()); error != 0)
        throw fs::filesystem_error("write kept-event marker", fs::u8path(temp),
                                   std::error_code(error, std::generic_category()));
    Step(step);
    std::error_code ec;
    fs::rename(fs::u8path(temp), fs::u8path(marker), ec);
    if (ec) throw fs::filesystem_error("write kept-event marker", fs::u8path(marker), ec);
}

// What a failed move placed goes again; the marker forgets the move.
void UndoCopy(const std::string& marker, const MovedEvent& moved) {
    RemoveEventFiles(moved.base, moved.video);
    std::error_code ec;
    for (const char* suffix : {".png", ".roi.png", ".net.png", ".json"})
        fs::remove(fs::u8path(TempPathFor(moved.base + suffix)), ec);
    if (!moved.video.empty()) fs::remove(fs::u8path(TempPathFor(moved.video)), ec);
    try {
        WriteMarker(marker, "");
    } catch (const std::exception& e) {
        spdlog::warn("Kept event marker keeps a move that did not happen: {}", e.what());
    }
}

}  // namespace

void MoveKeptEvent(KeptEvent& event, int32_t id, const MoveStep& step) {
    const std::string to_base = BaseWithId(event.base, event.row.id, id);
    const fs::path folder = fs::u8path(event.base).parent_path();
    if (fs::u8path(to_base).parent_path() != folder) throw std::runtime_error("a kept event moves within its folder");
    const MovedEvent plan = PlanEventMove(event.base, to_base);
    const std::string marker = KeptMarkerFor(event.base);
    const nlohmann::json record = {{"from", NameIn(folder, event.base)},
                                   {"to", NameIn(folder, to_base)},
                                   {"from_video", NameIn(folder, plan.from_video)},
                                   {"to_video", NameIn(folder, plan.video)}};
    WriteMarker(marker, record.dump(), step);
    Step(step);
    MovedEvent moved;
    try {
        moved = CopyEventFiles(event.base, to_base, id, step);
        // The marker's new name makes the new files the event's.
        std::error_code ec;
        fs::rename(fs::u8path(marker), fs::u8path(KeptMarkerFor(to_base)), ec);
        if (ec) throw fs::filesystem_error("rename kept-event marker", fs::u8path(marker), ec);
    } catch (const std::exception&) {
        UndoCopy(marker, plan);
        throw;
    }
    Step(step);
    SyncFolder(PathUtf8(folder));
    RemoveEventFiles(event.base, moved.from_video, step);
    spdlog::warn("Kept event {} renamed to id {}: its id went to another event", event.base, id);
    event.base = to_base;
    event.row.id = id;
    event.row.picture = moved.picture;
    event.row.video = moved.video;
    event.extra.meteor_id = id;
}

bool SettleKeptMove(const std::string& base) {
    const std::vector<uint8_t> bytes = ReadFileBytes(KeptMarkerFor(base));
    const nlohmann::json record = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!record.is_object()) return false;
    const fs::path folder = fs::u8path(base).parent_path();
    const std::string name = PathUtf8(fs::u8path(base).filename());
    const std::string from = PlainName(record, "from");
    const std::string to = PlainName(record, "to");
    if (from.empty() || to.empty() || from == to) return false;
    // The marker's name says which side of its rename the kill fell on.
    const bool moved = name == to;
    if (!moved && name != from) return false;
    const std::string stray = moved ? from : to;
    const std::string stray_video = PlainName(record, moved ? "from_video" : "to_video");
    const std::string stray_base = PathUtf8(folder / fs::u8path(stray));
    const int removed =
        RemoveEventFiles(stray_base, stray_video.empty() ? std::string() : PathUtf8(folder / fs::u8path(stray_video)));
    if (removed > 0)
        spdlog::warn("Event recovery: kept event {} was being moved; its copy {} is removed ({} files)", base,
                     stray_base, removed);
    return true;
}
