/*
 * Brings the event folders and the database back in step at start-up. RecoverEventFiles first
 * walks all the roots into one Found, then settles the temporaries, then the kept markers, and
 * last checks the newest rows. That order matters: a kept event's sidecar may still carry its
 * temporary name until the first pass renames it, and KeptEventFromSidecar can only read it under
 * the final one. The helpers here take the database mutex for one query at a time, so it is not
 * held during the file work between queries.
 */
#include "events/event_recovery.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "events/event_files.h"
#include "events/event_image.h"
#include "events/event_temp_files.h"
#include "events/file_output.h"
#include "events/kept_move.h"
#include "imaging/codec.h"
#include "store/database.h"
#include "store/schema.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

// The newest rows are the ones a kill during a save can have left behind.
constexpr int kNewestRowsChecked = 200;

// An empty path and a failed lookup both count as absent.
bool Exists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::u8path(path), ec);
}

// Temporaries are grouped by event base, so that all files of one event share a single decision to
// keep or remove. The sets also absorb files met twice when roots overlap.
struct Found {
    std::map<std::string, std::set<std::pair<std::string, std::string>>> temps;  // base -> (temp, final)
    std::set<std::string> kept;                                                  // bases with a marker
};

// Walks a root once; a root inside one already walked adds nothing.
void Walk(const std::string& root, std::set<std::string>& seen, Found& found) {
    std::error_code ec;
    const fs::path top = fs::weakly_canonical(fs::u8path(root), ec);
    if (ec || !fs::is_directory(top, ec)) return;
    // The closing slash keeps "/data/cam1" from passing as the parent of "/data/cam10" in the
    // prefix test below.
    const std::string name = PathUtf8(top) + "/";
    for (const std::string& walked : seen)
        if (name.compare(0, walked.size(), walked) == 0) return;
    seen.insert(name);
    // Errors go to ec and end this root's walk instead of throwing, so what was found so far is
    // still handled.
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        if (const auto final_path = FinalPathOfTemp(it->path()))
            found.temps[EventBaseOf(*final_path)].emplace(PathUtf8(it->path()), *final_path);
        else if (const auto base = BaseOfKeptMarker(it->path()))
            found.kept.insert(*base);
    }
}

// A null mutex gives a lock that owns nothing, so callers need no second path for it.
std::unique_lock<std::mutex> Lock(std::mutex* mutex) {
    return mutex ? std::unique_lock<std::mutex>(*mutex) : std::unique_lock<std::mutex>();
}

bool HasRow(DataBase& database, std::mutex* db_mutex, const std::string& base) {
    bool found = false;
    auto lock = Lock(db_mutex);
    // The row is found by the exact text of its picture path, so the base must be spelled as it
    // was when the row was saved.
    database.Storage().ForEachRow("SELECT 1 FROM \"meteor\" WHERE \"picture\" = ? LIMIT 1", {base + ".png"},
                                  [&](SQLite::Statement&) { found = true; });
    return found;
}

void CheckNewestRows(DataBase& database, std::mutex* db_mutex, EventRecoveryCounts& counts) {
    std::vector<std::tuple<int32_t, std::string, std::string>> rows;
    {
        // The rows are copied out first, so the lock is released before the file checks, which may
        // wait on a slow disk.
        auto lock = Lock(db_mutex);
        database.Storage().ForEachRow(
            "SELECT \"id\", \"picture\", \"video\" FROM \"meteor\" ORDER BY \"id\" DESC LIMIT ?", {kNewestRowsChecked},
            [&](SQLite::Statement& s) {
                rows.emplace_back(s.getColumn(0).getInt(), s.getColumn(1).getString(), s.getColumn(2).getString());
            });
    }
    for (const auto& [id, picture, video] : rows) {
        // One file is enough: only a row with neither its picture nor its clip on disk is
        // reported.
        if (Exists(picture) || Exists(video)) continue;
        spdlog::error("Event {} has no files: {}", id, picture);
        counts.missing_ids.push_back(id);
        ++counts.missing;
    }
}

}  // namespace

// Fields that are absent or of the wrong type fall back to defaults, so a partly filled sidecar
// still gives a row. Only a text without a "files" object or without an image path is refused.
bool KeptEventFromSidecar(const std::string& sidecar_path, KeptEvent& event) {
    const std::vector<uint8_t> bytes = ReadFileBytes(sidecar_path);
    // Parsed without exceptions: an empty or broken file gives a discarded value, which is not an
    // object and fails the next test.
    const nlohmann::json doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!doc.is_object() || !doc.contains("files") || !doc["files"].is_object()) return false;
    const auto number = [](const nlohmann::json& j, const char* key, double fallback) {
        return j.contains(key) && j[key].is_number() ? j[key].get<double>() : fallback;
    };
    const auto integer = [](const nlohmann::json& j, const char* key, int64_t fallback) {
        return j.contains(key) && j[key].is_number_integer() ? j[key].get<int64_t>() : fallback;
    };
    // Clamps instead of wrapping: 5000000000 becomes 2147483647, not an unrelated id.
    const auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const auto text = [](const nlohmann::json& j, const char* key) {
        return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : std::string();
    };
    Meteor& row = event.row;
    row.id = narrow(integer(doc, "event_id", -1));
    row.camid = narrow(integer(doc, "camera_id", 0));
    row.eventTime = number(doc, "event_time", 0.0);
    row.duration = number(doc, "duration", 0.0);
    row.magnitude = number(doc, "magnitude", 99.0);
    row.pixelSpeed = number(doc, "pixel_speed", 0.0);
    row.speed = number(doc, "speed", 0.0);
    const nlohmann::json& files = doc["files"];
    row.picture = text(files, "image");
    row.video = text(files, "video");
    // A clip that is no longer on disk is dropped from the row, so the row does not point to a
    // missing file.
    if (!Exists(row.video)) row.video.clear();
    if (doc.contains("rect") && doc["rect"].is_object()) {
        const nlohmann::json& r = doc["rect"];
        row.box.left = integer(r, "left", row.box.left);
        row.box.top = integer(r, "top", row.box.top);
        row.box.right = integer(r, "right", row.box.right);
        row.box.bottom = integer(r, "bottom", row.box.bottom);
    }
    MeteorClassification classification;
    if (doc.contains("yolo") && doc["yolo"].is_object()) {
        const nlohmann::json& y = doc["yolo"];
        classification.decision = narrow(integer(y, "label", -1));
        classification.confidence = static_cast<float>(number(y, "conf", -1.0));
        if (y.contains("box") && y["box"].is_object()) {
            const nlohmann::json& b = y["box"];
            classification.left = integer(b, "left", 0);
            classification.top = integer(b, "top", 0);
            classification.right = integer(b, "right", 0);
            classification.bottom = integer(b, "bottom", 0);
            // Absent edges read as 0, so a box without left and right compares 0 > 0 and stays
            // invalid.
            classification.box_valid = classification.right > classification.left;
        }
    }
    event.extra = MakeMeteorExtra(row, classification);
    // Taken from the picture path written in the sidecar, not from the sidecar's own path; the
    // caller builds the marker name from it.
    event.base = EventBaseOf(row.picture);
    // The thumbnail is not in the sidecar: cut it again as the save did.
    const std::vector<uint8_t> roi_bytes = ReadFileBytes(event.base + ".roi.png");
    const Image roi = roi_bytes.empty() ? Image() : DecodeImage(roi_bytes.data(), roi_bytes.size(), 0);
    Image picture;
    // The full picture is decoded only when the crop is missing or unreadable, which spares a
    // large decode in the usual case.
    if (!roi.data) {
        const std::vector<uint8_t> picture_bytes = ReadFileBytes(row.picture);
        if (!picture_bytes.empty()) picture = DecodeImage(picture_bytes.data(), picture_bytes.size(), 0);
    }
    const Image thumb = MakeMeteorThumbnail(row, picture, roi);
    if (thumb.data) row.thumbnail = EncodePng(thumb, ImageFilePng, 7);
    return !row.picture.empty();
}

EventRecoveryCounts RecoverEventFiles(DataBase& database, std::mutex* db_mutex, const std::vector<std::string>& roots) {
    EventRecoveryCounts counts;
    try {
        Found found;
        std::set<std::string> seen;
        // All roots are walked before anything is renamed or removed, so no folder changes under a
        // running iterator.
        for (const std::string& root : roots) Walk(root, seen, found);

        for (const auto& [base, files] : found.temps) {
            // Either sign is enough. A row means the save was committed; a marker means the event
            // was kept on disk although the database refused its rows.
            const bool keep = found.kept.count(base) > 0 || HasRow(database, db_mutex, base);
            for (const auto& [temp, final_path] : files) {
                std::error_code ec;
                if (keep) {
                    fs::rename(fs::u8path(temp), fs::u8path(final_path), ec);
                    if (!ec) ++counts.renamed;
                } else {
                    fs::remove(fs::u8path(temp), ec);
                    if (!ec) ++counts.removed;
                }
                if (ec) spdlog::error("Event recovery: {}: {}", temp, ec.message());
            }
            // Renames and removals survive a power cut only once the folder itself is flushed.
            // Files of one base share a folder, so the first path is enough.
            if (!files.empty()) SyncFolder(PathUtf8(fs::u8path(files.begin()->first).parent_path()));
        }

        for (const std::string& base : found.kept) {
            const std::string marker = KeptMarkerFor(base);
            std::error_code ec;
            SettleKeptMove(base);
            // The rows are already there, as after a kill between storing them and removing the
            // marker, so only the marker is left to clear.
            if (HasRow(database, db_mutex, base)) {
                fs::remove(fs::u8path(marker), ec);
                continue;
            }
            KeptEvent event;
            if (!KeptEventFromSidecar(base + ".json", event)) {
                spdlog::error("Event recovery: kept event without a readable sidecar: {}", base);
                // Without a sidecar the rows cannot be rebuilt. The marker goes, so that later
                // starts do not try again; the event's other files stay.
                fs::remove(fs::u8path(marker), ec);
                continue;
            }
            try {
                // Rows first, marker second: a kill in between leaves a marker with a row, which
                // the next start clears. The other order could lose the event from the database.
                StoreKeptRows(database, db_mutex, event);
                fs::remove(fs::u8path(KeptMarkerFor(event.base)), ec);
                ++counts.stored;
            } catch (const std::exception& e) {
                spdlog::error("Event recovery: kept event still refused: {}: {}", base, e.what());
                // The marker stays on disk, so the next start finds the event again if it is not
                // stored before then.
                counts.waiting.push_back(std::move(event));
            }
        }

        // Runs last, so files renamed above are found under their final names and rows just stored
        // are checked too.
        CheckNewestRows(database, db_mutex, counts);
        auto lock = Lock(db_mutex);
        database.KeepOutOfLists(counts.missing_ids);
    } catch (const std::exception& e) {
        // The counts gathered so far are still returned, so a failure here does not stop the
        // start-up.
        spdlog::error("Event recovery failed: {}", e.what());
    }
    spdlog::info(
        "Event recovery: {} temporaries renamed, {} removed, {} kept events stored, {} waiting, {} rows "
        "without files",
        counts.renamed, counts.removed, counts.stored, counts.waiting.size(), counts.missing);
    return counts;
}
