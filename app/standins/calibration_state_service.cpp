/*
 * Checks an invalidation request and reports the first problem found through the result.
 */
#include "app/standins/calibration_state_service.h"

#include <cmath>

#include "app/config/camera_config.h"

void CalibrationStateService::InvalidateCamera(CalibrationStateResult* result, int32_t camera_id,
                                               const std::string& reason, double unix_time,
                                               const CameraConfig* replacement) {
  if (!result) return;
  *result = {};
  // NaN compares false with `<= 0`, hence the separate finite test. Bad arguments give status 1
  // and a missing database or mutex 5; status 0 means only that these checks passed.
  if (camera_id < 0 || reason.empty() || !std::isfinite(unix_time) || unix_time <= 0) {
    *result = {1, "invalid_camera_invalidation"};
  } else if (replacement && replacement->id != camera_id) {
    *result = {1, "replacement_camera_id_mismatch"};
  } else if (!database_ || !database_mutex_) {
    *result = {5, "camera_invalidation_persistence_failed"};
  }
}
