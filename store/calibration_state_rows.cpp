/*
 * Reads and writes the rows behind a camera's calibration state, its nights and its binding. The
 * storage helpers work on the storage passed in and open no transaction themselves, so callers
 * group several steps into one. A lookup that finds nothing returns an empty optional, while a
 * failed write throws, which lets the caller's transaction be abandoned. Nights belong to a camera
 * through the incarnation id in its state row, so EnsureCalibrationStateRow must run before a
 * night is stored.
 */
#include "store/calibration_state_rows.h"

#include "store/schema.h"

#include <sqlite3.h>

#include <stdexcept>

namespace calibration_rows {

namespace {

// Takes the key column's name from the table definition, so one query serves every table with a
// single integer key. A missing row is an empty optional, not an error.
template <class T>
std::optional<T> FindByKey(sql::Storage& storage, const sql::Table<T>& table, int key) {
    sql::Query q;
    q.where = sql::Quote(table.def.columns[table.def.KeyIndex()].name) + " = ?";
    q.args = {key};
    std::vector<T> rows = storage.GetAll(table, q);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

}  // namespace

// The queries in IncarnationNights and FinalizeOpenNights spell out the same three states, so a
// new open state has to be added there too.
bool IsOpenNightState(const std::string& state) {
    return state == kCollecting || state == kFinalizing || state == kPending;
}

std::optional<CameraCalibrationState> FindState(sql::Storage& storage, int camera_id) {
    return FindByKey(storage, CameraCalibrationStateTable(), camera_id);
}

std::optional<CameraAutoCalibrationNight> FindNight(sql::Storage& storage, int night_id) {
    return FindByKey(storage, CameraAutoCalibrationNightTable(), night_id);
}

std::optional<CameraAutoCalibrationCandidate> FindCandidate(sql::Storage& storage, int candidate_id) {
    return FindByKey(storage, CameraAutoCalibrationCandidateTable(), candidate_id);
}

std::optional<CameraCalibration> FindCalibration(sql::Storage& storage, int calibration_id) {
    return FindByKey(storage, CameraCalibrationTable(), calibration_id);
}

std::optional<CameraConfig> FindCamera(sql::Storage& storage, int camera_id) {
    return FindByKey(storage, CameraTable(), camera_id);
}

// Writes result only when the night is missing; otherwise the caller still has to set it.
std::optional<CameraAutoCalibrationNight> FindNightOrReport(sql::Storage& storage, int night_id,
                                                            CalibrationStateResult& result) {
    std::optional<CameraAutoCalibrationNight> night = FindNight(storage, night_id);
    if (!night) result = {calibration_status::kNotFound, "night_not_found"};
    return night;
}

// Works on copies, so the caller's records keep their own calibration_id. The obs_id values are
// stored unchanged, which preserves the link between a match and its star.
void InsertStarsAndMatches(sql::Storage& storage, int calibration_id, const std::vector<CameraCalibrationStar>& stars,
                           const std::vector<CameraCalibrationMatch>& matches) {
    for (CameraCalibrationStar star : stars) {
        star.calibration_id = calibration_id;
        storage.Insert(CameraCalibrationStarTable(), star);
    }
    for (CameraCalibrationMatch match : matches) {
        match.calibration_id = calibration_id;
        storage.Insert(CameraCalibrationMatchTable(), match);
    }
}

// For statements that return no rows; a SELECT that yields one throws. The number of changed rows
// is not checked here, so an UPDATE that matches nothing passes quietly.
void Run(sql::Storage& storage, const std::string& sql, const std::vector<sql::Value>& args) {
    storage.ForEachRow(sql, args, [](SQLite::Statement&) {
        throw std::logic_error("statement returned a row where none was expected");
    });
}

// SQLite row ids are 64-bit while the records hold 32-bit ids. 2147483647 passes and 2147483648
// throws instead of wrapping to a negative id, which elsewhere means none.
int32_t NarrowRowId(int64_t rowid) {
    if (rowid < 0 || rowid > INT32_MAX) throw std::runtime_error("row id out of range");
    return static_cast<int32_t>(rowid);
}

// The key is the camera's own id and is not generated, so it is listed with the other columns. The
// values are bound by position and must keep the order of the column list.
void InsertStateRow(sql::Storage& storage, const CameraCalibrationState& state) {
    Run(storage,
        "INSERT INTO \"camera_calibration_state\" (\"camera_id\", \"active_calibration_id\", "
        "\"previous_calibration_id\", \"pending_calibration_id\", \"root_fingerprint\", \"incarnation_id\", "
        "\"updated_at\") VALUES (?, ?, ?, ?, ?, ?, ?)",
        {state.camera_id, state.active_calibration_id, state.previous_calibration_id, state.pending_calibration_id,
         state.root_fingerprint, state.incarnation_id, state.updated_at});
}

// Returns the camera's state row, creating or completing it as needed. active_id and
// root_fingerprint are used just for a new row: if the stored row has active calibration 15,
// passing 12 changes nothing. Because it can write several rows, it should be called inside a
// transaction.
CameraCalibrationState EnsureCalibrationStateRow(sql::Storage& storage, int camera_id, int active_id,
                                                 const std::string& root_fingerprint) {
    if (std::optional<CameraCalibrationState> row = FindState(storage, camera_id)) {
        if (!row->incarnation_id.empty()) return *row;
        // A row written without an incarnation gets one, and the camera's
        // nights that have none join it.
        row->incarnation_id = NewIncarnationId();
        row->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *row);
        // Must use the id just stored in the state row. Nights are looked up by camera and
        // incarnation together, so any left with an empty one would drop out of those queries.
        Run(storage,
            "UPDATE \"camera_auto_calibration_night\" SET \"camera_incarnation_id\" = ? "
            "WHERE \"camera_id\" = ? AND \"camera_incarnation_id\" = ''",
            {row->incarnation_id, camera_id});
        return *row;
    }

    CameraCalibrationState fresh;
    fresh.camera_id = camera_id;
    fresh.active_calibration_id = active_id;
    fresh.root_fingerprint = root_fingerprint;
    fresh.incarnation_id = NewIncarnationId();
    fresh.updated_at = DatabaseTimestamp(storage);
    InsertStateRow(storage, fresh);
    // Reads the row back so the caller gets what the database holds.
    std::optional<CameraCalibrationState> stored = FindState(storage, camera_id);
    if (!stored) throw std::runtime_error("calibration state insert failed");
    return *stored;
}

// Changes the record in memory; storing it is up to the caller. calibModel is not set here, so
// BindCameraCalibration adds it.
void SetCameraBinding(CameraConfig& camera, const CameraCalibration& calibration) {
    camera.calibEnabled = true;
    camera.activeCalibrationId = calibration.id;
    camera.calibRmsPx = calibration.rms_px;
    camera.calibCenterRa = calibration.center_ra;
    camera.calibCenterDec = calibration.center_dec;
    camera.calibRollDeg = calibration.roll_deg;
    camera.calibScaleX = calibration.scale_x;
    camera.calibScaleY = calibration.scale_y;
}

void ClearCameraBinding(CameraConfig& camera) {
    camera.calibEnabled = false;
    camera.activeCalibrationId = -1;
    camera.calibModel.clear();
    camera.calibRmsPx = 0.0;
    camera.calibCenterRa = 0.0;
    camera.calibCenterDec = 0.0;
    camera.calibRollDeg = 0.0;
    camera.calibScaleX = 0.0;
    camera.calibScaleY = 0.0;
    // The solution stays; only its use is switched off.
    camera.embeddedCalibration.enabled = false;
    camera.embeddedCalibration.has_solution = false;
}

// Reads the whole camera row, changes the binding and writes it back, so the other settings keep
// the values just read. A missing camera throws, since there would be nothing to bind.
void BindCameraCalibration(sql::Storage& storage, int camera_id, const CameraCalibration& calibration) {
    std::optional<CameraConfig> camera = FindCamera(storage, camera_id);
    if (!camera) throw std::runtime_error("camera_not_found");
    SetCameraBinding(*camera, calibration);
    camera->calibModel = calibration.model;
    storage.Update(CameraTable(), *camera);
}

// Closes the open nights of one incarnation, pending ones included. Just the state, reason and end
// time change: a pending night keeps its promoted calibration id, and clearing the camera state's
// pending id is left to the caller.
void FinalizeOpenNights(sql::Storage& storage, int camera_id, const std::string& incarnation_id,
                        const std::string& reason, double ended_at) {
    sql::Query q;
    q.where = "\"camera_id\" = ? AND \"camera_incarnation_id\" = ? AND \"state\" IN (?, ?, ?)";
    q.args = {camera_id, incarnation_id, kCollecting, kFinalizing, kPending};
    // GetAll has returned a complete list before the first update, so changing the state column
    // does not disturb the loop.
    for (CameraAutoCalibrationNight& night : storage.GetAll(CameraAutoCalibrationNightTable(), q)) {
        night.state = kFinalizedNoUpdate;
        night.final_reason = reason;
        night.ended_at = ended_at;
        storage.Update(CameraAutoCalibrationNightTable(), night);
        // Catches a row that the update did not reach; the exception stops the remaining nights
        // from being closed.
        if (storage.Changes() != 1) throw std::runtime_error("night update did not complete");
    }
}

// Writes 16 random bytes as 32 lowercase hex digits, high half first, so the byte 0xa7 becomes a7.
// The result is never empty, which matters because an empty incarnation marks a row that has yet
// to get one.
std::string NewIncarnationId() {
    unsigned char bytes[16];
    sqlite3_randomness(sizeof bytes, bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (unsigned char b : bytes) {
        id.push_back(kHex[b >> 4]);
        id.push_back(kHex[b & 0x0f]);
    }
    return id;
}

// Uses the database's clock and text format, so timestamps written from here match those SQLite
// itself produces: UTC, to the second.
std::string DatabaseTimestamp(sql::Storage& storage) {
    std::string text;
    char* message = nullptr;
    const int rc = sqlite3_exec(
        storage.Db().getHandle(), "SELECT CURRENT_TIMESTAMP",
        [](void* out, int columns, char** values, char**) {
            auto& result = *static_cast<std::string*>(out);
            // The callback captures nothing, as a C function pointer requires, and reaches the
            // string through the void pointer. Returning 0 lets the query go on; another value
            // would abort it.
            if (columns > 0 && values[0] && result.empty()) result = values[0];
            return 0;
        },
        &text, &message);
    // SQLite allocates the message, so it is copied first and freed before the throw. If there is
    // none, the text for the result code is used.
    if (rc != SQLITE_OK) {
        const std::string error = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw sql::StorageError(rc, error);
    }
    return text;
}

}  // namespace calibration_rows
