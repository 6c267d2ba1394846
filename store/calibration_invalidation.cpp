/*
 * Ends a camera's calibration basis in the database first and in memory second, turning a refusal
 * or an exception from either step into false with an error text.
 */
#include "store/calibration_invalidation.h"

#include <exception>

#include "records/error_out.h"
#include "store/calibration_state_service.h"

bool InvalidateCameraCalibration(CalibrationStateService* state, int32_t camera_id, const std::string& reason,
                                 double unix_time, const CameraConfig* replacement, const std::function<void()>& forget,
                                 std::string* error) {
    try {
        if (state) {
            const CalibrationStateResult r = state->InvalidateCamera(camera_id, reason, unix_time, replacement);
            // Returns before the memory step; a refusal without a reason gets a general code, so
            // the error text is not empty.
            if (r.status != 0) return Fail(error, r.reason.empty() ? "camera_invalidation_failed" : r.reason);
        }
        forget();
        return true;
    } catch (const std::exception& e) {
        SetError(error, e.what());
    } catch (...) {
        SetError(error, "camera_invalidation_failed");
    }
    return false;
}
