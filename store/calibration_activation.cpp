// Switching a camera's active calibration: activation of the pending one,
// its cancellation, and rollback to the previous one.
#include "store/calibration_state_rows.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"

using namespace calibration_rows;

namespace {

// The one "Pending" night that promoted this calibration, if exactly one does.
std::optional<CameraAutoCalibrationNight> PendingNightOf(sql::Storage& storage, int camera_id, int calibration_id) {
    sql::Query q;
    q.where = "\"camera_id\" = ? AND \"state\" = ? AND \"promoted_calibration_id\" = ?";
    q.args = {camera_id, kPending, calibration_id};
    // Two rows are enough to tell a single match from an ambiguous one, so no more are fetched.
    q.limit = 2;
    std::vector<CameraAutoCalibrationNight> nights = storage.GetAll(CameraAutoCalibrationNightTable(), q);
    if (nights.size() != 1) return std::nullopt;
    return std::move(nights.front());
}

// The camera's state row when it names a pending calibration; else empty,
// with the refusal.
std::optional<CameraCalibrationState> StateWithPending(sql::Storage& storage, int camera_id, std::string& refusal) {
    // A negative pending id stands for "none". Callers may read pending_calibration_id without a
    // further check once a row is returned.
    std::optional<CameraCalibrationState> state = FindState(storage, camera_id);
    if (!state)
        refusal = "calibration_state_not_found";
    else if (state->pending_calibration_id < 0)
        refusal = "no_pending_calibration";
    else
        return state;
    return std::nullopt;
}

}  // namespace

// Makes the pending calibration active, provided the state, the calibration row and its night all
// still agree with the root the caller expects. Every refusal comes before the first write, so the
// state row, the camera binding and the night are changed together or not at all as far as these
// checks go.
CalibrationSwitchResult CalibrationStateService::ActivatePendingCalibration(
    int camera_id, const std::string& expected_root_fingerprint, std::string* reason) {
    SetOut(reason, "");
    auto lock = Lock();
    CalibrationSwitchResult result;
    std::string failure;
    const bool applied = RunReasonFrame("activation_failed", failure, [&](std::string& refusal) {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraCalibrationState> state = StateWithPending(storage, camera_id, refusal);
        if (!state) return false;
        std::optional<CameraCalibration> pending = FindCalibration(storage, state->pending_calibration_id);
        if (!pending) {
            refusal = "pending_calibration_not_found";
            return false;
        }
        // An empty expected root is refused outright, since otherwise it would match rows that
        // have no root themselves. State and pending row are both compared, so a pending
        // calibration of another lineage cannot become active.
        if (pending->camera_id != camera_id || expected_root_fingerprint.empty() ||
            state->root_fingerprint != expected_root_fingerprint ||
            pending->root_fingerprint != expected_root_fingerprint) {
            refusal = "root_fingerprint_mismatch";
            return false;
        }
        // Looked up before anything is changed, because the switch must also close this night;
        // none or several matching nights refuse the activation.
        std::optional<CameraAutoCalibrationNight> night = PendingNightOf(storage, camera_id, pending->id);
        if (!night) {
            refusal = "pending_night_not_found";
            return false;
        }
        // The old active id has to be saved before it is overwritten. With active 7, pending 9 and
        // previous 4, the row ends as active 9, previous 7 and nothing pending; the link to 4 is
        // gone, so rollback reaches one step back.
        state->previous_calibration_id = state->active_calibration_id;
        state->active_calibration_id = pending->id;
        state->pending_calibration_id = -1;
        state->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *state);
        // The camera's own binding follows the state row within the same frame, so the two do not
        // name different calibrations.
        BindCameraCalibration(storage, camera_id, *pending);
        night->state = kActivated;
        night->final_reason.clear();
        storage.Update(CameraAutoCalibrationNightTable(), *night);
        result = {pending->id, true};
        return true;
    });
    // The lambda may already have filled the result when the frame fails afterwards, so a default
    // result is returned instead of that one.
    if (!applied) {
        SetOut(reason, failure);
        return {};
    }
    return result;
}

// Drops the pending link and closes the night that promoted it, leaving the active and previous
// ids alone. It needs exactly one matching night, as activation does, and takes no expected root
// from the caller.
bool CalibrationStateService::CancelPendingCalibration(int camera_id, std::string* reason) {
    SetOut(reason, "");
    auto lock = Lock();
    std::string failure;
    const bool cancelled = RunReasonFrame("cancel_failed", failure, [&](std::string& refusal) {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraCalibrationState> state = StateWithPending(storage, camera_id, refusal);
        if (!state) return false;
        std::optional<CameraAutoCalibrationNight> night =
            PendingNightOf(storage, camera_id, state->pending_calibration_id);
        if (!night) {
            refusal = "pending_night_not_found";
            return false;
        }
        // The calibration row with its stars stays; only the link to it goes.
        state->pending_calibration_id = -1;
        state->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *state);
        // The night leaves the pending state here, so PendingNightOf no longer finds it, and the
        // reason records that it ended by cancellation.
        night->state = kFinalizedNoUpdate;
        night->final_reason = "pending_cancelled";
        storage.Update(CameraAutoCalibrationNightTable(), *night);
        return true;
    });
    if (!cancelled) SetOut(reason, failure);
    return cancelled;
}

// Exchanges the active and the previous calibration. It changes no night, and compares the
// previous row with the root in the state row rather than with one supplied by the caller.
CalibrationSwitchResult CalibrationStateService::RollbackCalibration(int camera_id, std::string* reason) {
    SetOut(reason, "");
    auto lock = Lock();
    CalibrationSwitchResult result;
    std::string failure;
    const bool applied = RunReasonFrame("rollback_failed", failure, [&](std::string& refusal) {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraCalibrationState> state = FindState(storage, camera_id);
        if (!state) {
            refusal = "calibration_state_not_found";
            return false;
        }
        // A pending calibration has to be activated or cancelled first; activating it after a
        // rollback would record the rolled-back calibration as the previous one.
        if (state->pending_calibration_id >= 0) {
            refusal = "pending_calibration_exists";
            return false;
        }
        if (state->previous_calibration_id < 0) {
            refusal = "no_previous_calibration";
            return false;
        }
        std::optional<CameraCalibration> previous = FindCalibration(storage, state->previous_calibration_id);
        if (!previous) {
            refusal = "previous_calibration_not_found";
            return false;
        }
        // The previous row must belong to this camera and share the current root, so a rollback
        // stays within one lineage.
        if (previous->camera_id != camera_id || previous->root_fingerprint != state->root_fingerprint) {
            refusal = "root_fingerprint_mismatch";
            return false;
        }
        // Active 9 with previous 7 becomes active 7 with previous 9, so a second rollback returns
        // to 9. The id loaded above is used for the new active one because this line overwrites
        // the previous id.
        state->previous_calibration_id = state->active_calibration_id;
        state->active_calibration_id = previous->id;
        state->updated_at = DatabaseTimestamp(storage);
        storage.Update(CameraCalibrationStateTable(), *state);
        BindCameraCalibration(storage, camera_id, *previous);
        result = {previous->id, true};
        return true;
    });
    if (!applied) {
        SetOut(reason, failure);
        return {};
    }
    return result;
}
