// The service object, its operation frames, camera state rows, lineage roots,
// camera invalidation and the plain reads.
#include "store/calibration_state_service.h"

#include "store/calibration_state_rows.h"
#include "store/config_normalize.h"
#include "store/database.h"
#include "store/schema.h"

#include <cmath>
#include <stdexcept>

using namespace calibration_rows;
namespace st = calibration_status;

CalibrationStateService::CalibrationStateService(DataBase* database, std::mutex* databaseMutex)
    : database_(database), database_mutex_(databaseMutex) {}

// With a null mutex the returned lock owns nothing, so callers keep it in a local the same way in
// both cases; the mutex is released when that local is destroyed.
std::unique_lock<std::mutex> CalibrationStateService::Lock() const {
    return database_mutex_ ? std::unique_lock<std::mutex>(*database_mutex_) : std::unique_lock<std::mutex>();
}

// Called inside the frames' try blocks, so a null database there becomes a failure result; in
// EnsureCalibrationState and EnsureCameraRow the exception reaches the caller.
DataBase& CalibrationStateService::Db() const {
    if (!database_) throw std::runtime_error("database is not open");
    return *database_;
}

// Takes the lock itself, unlike RunReasonFrame. The body's return value decides whether the
// transaction commits, while `result` lives outside it, so a refusal the body wrote survives the
// rollback.
CalibrationStateResult CalibrationStateService::RunStatusFrame(
    const char* rolledBackText, const char* persistenceText, const std::function<bool(CalibrationStateResult&)>& body) {
    CalibrationStateResult result;
    auto lock = Lock();
    try {
        const bool committed = Db().Storage().Transaction([&] { return body(result); });
        // A refusal with its own status is passed on unchanged; only a rollback that still reads
        // as ok gets the general text.
        if (!committed && result.status == st::kOk) result = {st::kPersistenceFailure, rolledBackText};
    } catch (...) {
        // Replaces whatever the body wrote: InvalidateCamera sets ok as its last step, and a
        // commit that throws after that must not be reported as success.
        result = {st::kPersistenceFailure, persistenceText};
    }
    return result;
}

// On success `reason` is left untouched. An exception that is not a std::exception passes through
// to the caller.
bool CalibrationStateService::RunReasonFrame(const char* defaultReason, std::string& reason,
                                             const std::function<bool(std::string&)>& body) {
    std::string refusal;
    try {
        if (Db().Storage().Transaction([&] { return body(refusal); })) return true;
        reason = refusal.empty() ? defaultReason : refusal;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    return false;
}

CameraCalibrationState CalibrationStateService::EnsureCalibrationState(int camera_id, int active_calibration_id,
                                                                       const std::string& root_fingerprint) {
    if (camera_id < 0) throw std::invalid_argument("camera_id must be non-negative");
    auto lock = Lock();
    sql::Storage& storage = Db().Storage();
    CameraCalibrationState state;
    storage.Transaction([&] {
        state = EnsureCalibrationStateRow(storage, camera_id, active_calibration_id, root_fingerprint);
        return true;
    });
    return state;
}

void CalibrationStateService::EnsureCameraRow(const CameraConfig& camera) {
    if (camera.id < 0) throw std::invalid_argument("camera_id must be non-negative");
    auto lock = Lock();
    sql::Storage& storage = Db().Storage();
    // An existing row is left exactly as stored, even when `camera` differs from it.
    if (FindCamera(storage, camera.id)) return;
    try {
        storage.Transaction([&] {
            CameraConfig copy = camera;
            NormalizeCameraRecord(copy);
            const int64_t rowid = storage.Insert(CameraTable(), copy);
            // The insert may hand out a key of its own. With camera.id 7 and a returned rowid of
            // 3, row 3 is renumbered to 7, so that rows naming camera 7 find it.
            if (rowid != camera.id)
                Run(storage, "UPDATE \"camera\" SET \"id\" = ? WHERE \"id\" = ?", {camera.id, rowid});
            return true;
        });
    } catch (...) {
        // Someone else stored the same camera first: that is what was wanted.
        if (!FindCamera(storage, camera.id)) throw;
    }
}

// Writes the root fingerprint to the calibration and to the camera's state row in one transaction,
// so neither carries it without the other. Saving the same fingerprint again succeeds while the
// calibration is still the active one.
bool CalibrationStateService::SaveRootLineage(CameraCalibration calibration, const std::string& root_fingerprint,
                                              std::string* error) {
    SetOut(error, "");
    if (calibration.camera_id < 0 || calibration.id < 0 || root_fingerprint.empty()) {
        SetOut(error, "invalid_root_lineage");
        return false;
    }
    auto lock = Lock();
    std::string reason;
    const bool saved = RunReasonFrame("root_lineage_save_failed", reason, [&](std::string& refusal) {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraCalibration> stored = FindCalibration(storage, calibration.id);
        // A calibration that belongs to another camera is reported as not found too.
        if (!stored || stored->camera_id != calibration.camera_id) {
            refusal = "calibration_not_found";
            return false;
        }
        // A root, once stored, is final: a row holding "A" accepts "A" and refuses "B", while an
        // empty one takes the given value.
        if (!stored->root_fingerprint.empty() && stored->root_fingerprint != root_fingerprint) {
            refusal = "root_fingerprint_mismatch";
            return false;
        }
        // An automatic calibration cannot become a root here; it passes only if it already carries
        // this same fingerprint.
        if (stored->root_fingerprint.empty() && stored->auto_generated != 0) {
            refusal = "automatic_calibration_has_no_root";
            return false;
        }
        calibration.root_fingerprint = root_fingerprint;
        // Stores the caller's record, not `stored`, so its other fields are written along with the
        // fingerprint.
        storage.Update(CameraCalibrationTable(), calibration);

        std::optional<CameraCalibrationState> state = FindState(storage, calibration.camera_id);
        if (!state) {
            // Inserted without an incarnation: the next EnsureCalibrationState
            // gives it one.
            Run(storage,
                "INSERT INTO \"camera_calibration_state\" (\"camera_id\", \"active_calibration_id\", "
                "\"previous_calibration_id\", \"pending_calibration_id\", \"root_fingerprint\", \"updated_at\") "
                "VALUES (?, ?, -1, -1, ?, ?)",
                {calibration.camera_id, calibration.id, root_fingerprint, DatabaseTimestamp(storage)});
            // Read back so that the check and the update below work on a stored row whether it was
            // just inserted or already there.
            state = FindState(storage, calibration.camera_id);
        }
        // The state must still name this calibration as active: with 12 active, saving a root for
        // 9 is refused. Returning false here also undoes the calibration update above.
        if (!state || state->active_calibration_id != calibration.id ||
            (!state->root_fingerprint.empty() && state->root_fingerprint != root_fingerprint)) {
            refusal = "calibration_state_changed";
            return false;
        }
        state->root_fingerprint = root_fingerprint;
        state->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *state);
        return true;
    });
    if (!saved) SetOut(error, reason);
    return saved;
}

// Ends the camera's current calibration lineage: open nights are closed, the state row is removed
// and the camera row loses its binding. A camera with neither row still gives ok, unless a
// replacement is passed.
CalibrationStateResult CalibrationStateService::InvalidateCamera(int camera_id, const std::string& reason, double time,
                                                                 const CameraConfig* replacement) {
    if (camera_id < 0 || reason.empty() || !IsPositiveTime(time))
        return {st::kInvalidRequest, "invalid_camera_invalidation"};
    if (replacement && replacement->id != camera_id) return {st::kInvalidRequest, "replacement_camera_id_mismatch"};

    return RunStatusFrame("camera_invalidation_transaction_rolled_back", "camera_invalidation_persistence_failed",
                          [&](CalibrationStateResult& result) {
                              sql::Storage& storage = Db().Storage();
                              if (std::optional<CameraCalibrationState> state = FindState(storage, camera_id)) {
                                  // Must come before the removal, since the state row supplies the
                                  // incarnation whose nights are closed. Without a state row no
                                  // night is touched.
                                  FinalizeOpenNights(storage, camera_id, state->incarnation_id, reason, time);
                                  storage.RemoveByKey(CameraCalibrationStateTable().def, camera_id);
                              }
                              std::optional<CameraConfig> existing = FindCamera(storage, camera_id);
                              if (replacement) {
                                  // A replacement only updates an existing camera, never adds one.
                                  // This refusal also rolls back the night closings and the state
                                  // removal done above.
                                  if (!existing) {
                                      result = {st::kNotFound, "replacement_camera_not_found"};
                                      return false;
                                  }
                                  CameraConfig copy = *replacement;
                                  // Clears the binding on a copy, so a replacement that still
                                  // carries calibration figures cannot bring them back, and the
                                  // caller's record stays as it was.
                                  ClearCameraBinding(copy);
                                  Db().UpdateCamera(copy);
                              } else if (existing) {
                                  ClearCameraBinding(*existing);
                                  storage.Update(CameraTable(), *existing);
                              }
                              result = {st::kOk, ""};
                              return true;
                          });
}

// Returns nothing both for a missing row and for a failed read; only the error text tells them
// apart.
std::optional<CameraCalibration> CalibrationStateService::GetCalibration(int calibration_id, std::string* error) {
    SetOut(error, "");
    auto lock = Lock();
    try {
        std::optional<CameraCalibration> row = FindCalibration(Db().Storage(), calibration_id);
        if (!row) SetOut(error, "calibration_not_found");
        return row;
    } catch (const std::exception& e) {
        SetOut(error, e.what());
        return std::nullopt;
    }
}

// A missing row is no error here, unlike in GetCalibration and GetCamera: nothing returned with an
// empty error means the camera has no state row.
std::optional<CameraCalibrationState> CalibrationStateService::GetCalibrationState(int camera_id, std::string* error) {
    SetOut(error, "");
    auto lock = Lock();
    try {
        return FindState(Db().Storage(), camera_id);
    } catch (const std::exception& e) {
        SetOut(error, e.what());
        return std::nullopt;
    }
}

std::optional<CameraConfig> CalibrationStateService::GetCamera(int camera_id, std::string* error) {
    SetOut(error, "");
    auto lock = Lock();
    try {
        // Db() is called inside the try, so a database that is not open is also reported through
        // `error`.
        std::optional<CameraConfig> row = FindCamera(Db().Storage(), camera_id);
        if (!row) SetOut(error, "camera_not_found");
        return row;
    } catch (const std::exception& e) {
        SetOut(error, e.what());
        return std::nullopt;
    }
}
