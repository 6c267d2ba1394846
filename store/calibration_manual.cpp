// A calibration saved by hand (or imported from a camera's configuration):
// it becomes active and starts a new lineage and incarnation.
#include "astro/root_fingerprint.h"
#include "store/calibration_state_rows.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"

#include <ctime>

using namespace calibration_rows;

namespace {

constexpr const char* kConfigImport = "config_import";

// An import repeated while the camera already runs on an imported row reuses
// that row instead of storing a copy.
std::optional<CameraCalibration> ReusableImport(sql::Storage& storage, const CameraConfig& cameraRow,
                                                const std::optional<CameraCalibrationState>& state) {
    int reuseId = -1;
    // The state row's active id takes precedence; the id in the camera row is used only when there
    // is no state or it names no active calibration.
    if (state && state->active_calibration_id >= 0)
        reuseId = state->active_calibration_id;
    else if (cameraRow.activeCalibrationId >= 0)
        reuseId = cameraRow.activeCalibrationId;
    if (reuseId < 0) return std::nullopt;
    std::optional<CameraCalibration> stored = FindCalibration(storage, reuseId);
    // The row must still exist, belong to this camera and come from an import itself, so a
    // calibration saved by hand is not taken for a repeated import.
    if (!stored || stored->camera_id != cameraRow.id || stored->source_kind != kConfigImport) return std::nullopt;
    return stored;
}

}  // namespace

// Stores the calibration with its stars and matches, closes the old incarnation's open nights and
// replaces the state row. The calibration and snapshot are working copies, and the caller's camera
// and output are written only after the frame has succeeded.
bool CalibrationStateService::SaveManualCalibration(CameraConfig& camera, CameraCalibration calibration,
                                                    CalibrationSnapshot snapshot,
                                                    const std::vector<CameraCalibrationStar>& stars,
                                                    const std::vector<CameraCalibrationMatch>& matches,
                                                    CalibrationSnapshot* out, std::string* reason) {
    SetOut(reason, "");
    if (!out || camera.id < 0 || calibration.camera_id != camera.id || snapshot.camera_id != camera.id ||
        snapshot.width <= 0 || snapshot.height <= 0) {
        SetOut(reason, "invalid_manual_calibration");
        return false;
    }

    auto lock = Lock();
    bool reused = false;
    std::string failure;
    const bool committed = RunReasonFrame("manual_calibration_save_failed", failure, [&](std::string& refusal) {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraConfig> cameraRow = FindCamera(storage, camera.id);
        if (!cameraRow) {
            refusal = "camera_not_found";
            return false;
        }
        std::optional<CameraCalibrationState> state = FindState(storage, camera.id);

        if (calibration.source_kind == kConfigImport) {
            if (std::optional<CameraCalibration> stored = ReusableImport(storage, *cameraRow, state)) {
                // The stored row replaces the caller's copy, so the binding after the frame uses
                // its id and values. Nothing is written to the database on this path, and the
                // stars and matches passed in are not used.
                calibration = *stored;
                snapshot.calibration_id = stored->id;
                snapshot.root_fingerprint = stored->root_fingerprint;
                reused = true;
                return true;
            }
        }

        // The row is written twice: the insert yields the id that goes into the snapshot, the root
        // is computed from that snapshot, and the update then stores the root. The caller's id and
        // root are discarded.
        calibration.id = -1;
        calibration.created_at = DatabaseTimestamp(storage);
        calibration.root_fingerprint.clear();
        const int32_t id = NarrowRowId(storage.Insert(CameraCalibrationTable(), calibration));
        snapshot.calibration_id = id;
        snapshot.root_fingerprint = ComputeRootFingerprint(snapshot);
        // An empty root means that none could be computed. This refusal follows an insert, so it
        // has to happen inside the frame.
        if (snapshot.root_fingerprint.empty()) {
            refusal = "invalid_manual_calibration";
            return false;
        }
        calibration.id = id;
        calibration.root_fingerprint = snapshot.root_fingerprint;
        storage.Update(CameraCalibrationTable(), calibration);
        InsertStarsAndMatches(storage, id, stars, matches);

        // The open nights are finalized while the old incarnation id is still at hand; after that
        // the old state row makes room for the new one.
        if (state) {
            FinalizeOpenNights(storage, camera.id, state->incarnation_id, "manual_calibration_saved",
                               static_cast<double>(std::time(nullptr)));
            storage.RemoveByKey(CameraCalibrationStateTable().def, camera.id);
        }
        CameraCalibrationState fresh;
        fresh.camera_id = camera.id;
        fresh.active_calibration_id = id;
        fresh.root_fingerprint = snapshot.root_fingerprint;
        // A new incarnation separates later nights from earlier ones, which is what
        // GetRecentCandidates filters by.
        fresh.incarnation_id = NewIncarnationId();
        fresh.updated_at = DatabaseTimestamp(storage);
        InsertStateRow(storage, fresh);
        // Reading the row back confirms that the insert took effect before the state is relied on.
        std::optional<CameraCalibrationState> inserted = FindState(storage, camera.id);
        if (!inserted) {
            refusal = "calibration_state_insert_failed";
            return false;
        }
        inserted->active_calibration_id = id;
        // The new lineage starts with nothing to return to, so RollbackCalibration refuses until
        // an activation has filled the previous id.
        inserted->previous_calibration_id = -1;
        inserted->pending_calibration_id = -1;
        inserted->root_fingerprint = snapshot.root_fingerprint;
        inserted->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *inserted);

        BindCameraCalibration(storage, camera.id, calibration);
        return true;
    });

    if (!committed) {
        SetOut(reason, failure);
        return false;
    }
    // A reused import without a lineage root cannot anchor automatic
    // recalibration; the caller's records stay as they were.
    if (reused && snapshot.root_fingerprint.empty()) {
        SetOut(reason, "existing_config_import_has_no_root");
        return false;
    }
    // Reached only after a successful frame, so a failed save leaves the caller's camera bound as
    // before. For a reused import this binds the stored row.
    SetCameraBinding(camera, calibration);
    *out = snapshot;
    return true;
}
