#pragma once
// Ending a camera's calibration basis: its sensor or geometry changed, or it
// was deleted.
#include <cstdint>
#include <functional>
#include <string>

class CalibrationStateService;
struct CameraConfig;

// Records in the database why and when the basis ended (and the record that
// replaces the camera, if any), then runs `forget` to drop what was kept of
// the camera in memory. Without a state service only `forget` runs. False,
// with the database's reason or the exception's text in `error`, when either
// step fails; nothing is forgotten when the database refused.
bool InvalidateCameraCalibration(CalibrationStateService* state, int32_t camera_id, const std::string& reason,
                                 double unix_time, const CameraConfig* replacement, const std::function<void()>& forget,
                                 std::string* error);
