/*
 * Moves events that were written beside the database into their folders in the data folder.
 * MarkHeldEvent stores the destination as the marker's content; ImportHeldEvents collects the
 * markers and gives each base to MoveOne. MoveOne copies the files, marks the copy as kept, and
 * only then removes the held files and, last, their marker, so a move cut short is taken up again
 * by the next import.
 */
#include "events/held_events.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <spdlog/spdlog.h>

#include "events/disk_held_events.h"
#include "events/event_move.h"
#include "events/event_temp_files.h"

namespace fs = std::filesystem;

int MarkHeldEvent(const std::string& base, const std::string& destination_folder) {
    return WriteDurable(HeldMarkerFor(base), reinterpret_cast<const uint8_t*>(destination_folder.data()),
                        destination_folder.size());
}

namespace {

void MoveOne(const std::string& base, HeldImport& import, const MoveStep& step) {
    const std::string marker = HeldMarkerFor(base);
    std::ifstream in(fs::u8path(marker), std::ios::binary);
    const std::string destination((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (destination.empty()) throw std::runtime_error("marker names no folder");
    std::error_code ec;
    fs::create_directories(fs::u8path(destination), ec);
    if (ec && IsDiskRefusal(ec.value())) throw DiskRefusedError(ec.value());
    if (ec) throw fs::filesystem_error("create_directories", fs::u8path(destination), ec);
    // Only the folder changes: "/held/A_7" with the destination "/data/cam3" becomes
    // "/data/cam3/A_7".
    const std::string to_base = PathUtf8(fs::u8path(destination) / fs::u8path(base).filename());
    // The kept marker in its folder says the event got there before a kill;
    // then only the held copy is left to remove.
    if (!fs::exists(fs::u8path(KeptMarkerFor(to_base)), ec)) {
        CopyEventFiles(base, to_base, -1, step);
        // An empty file is enough, since only its name is read. It is written after the copy, so
        // its presence proves that the copy was complete.
        if (const int error = WriteDurable(KeptMarkerFor(to_base), nullptr, 0); error != 0) {
            if (IsDiskRefusal(error)) throw DiskRefusedError(error);
            throw std::runtime_error("cannot mark the moved event");
        }
        // The new names must be on disk before the held copy, the only other one, is removed
        // below.
        SyncFolder(destination);
        if (step) step();
    }
    // The held copy goes before its marker, so no held file outlives the
    // marker that leads the next start to it. Its sidecar goes last and
    // names the clip until then.
    std::string held_video;
    // An earlier try may already have removed the sidecar; the clip went before it, so an empty
    // name is right then.
    if (fs::exists(fs::u8path(base + ".json"), ec)) held_video = PlanEventMove(base, to_base).from_video;
    RemoveEventFiles(base, held_video, step);
    fs::remove(fs::u8path(marker), ec);
    ++import.moved;
    import.folders.push_back(destination);
}

}  // namespace

HeldImport ImportHeldEvents(const std::string& held_folder, const MoveStep& step) {
    HeldImport import;
    std::vector<std::string> bases;
    std::error_code ec;
    // The bases are collected first, because MoveOne removes files from the folder being listed.
    for (fs::directory_iterator it(fs::u8path(held_folder), ec), end; !ec && it != end; it.increment(ec))
        if (const auto base = BaseOfHeldMarker(it->path())) bases.push_back(*base);
    for (const std::string& base : bases) {
        // Each event is tried on its own, so one that fails keeps its marker and does not hold up
        // the rest.
        try {
            MoveOne(base, import, step);
        } catch (const DiskRefusedError& e) {
            ++import.waiting;
            spdlog::warn("Held event still waits for the data disk: {}: {}", base, e.what());
        } catch (const std::exception& e) {
            ++import.waiting;
            spdlog::error("Held event not moved: {}: {}", base, e.what());
        }
    }
    if (!bases.empty())
        spdlog::info("Held events: {} moved to their folders, {} still waiting in {}", import.moved, import.waiting,
                     held_folder);
    return import;
}
