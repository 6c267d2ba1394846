#pragma once
// Moves the calibration page's session to and from the stored calibrations.
// Both run on the interface thread.
#include <cstdint>
#include <string>

#include "app/calibration_session/calibration_page_state.h"

class CalibrationStateService;
class CalibrationStore;

// Fills the session from one stored calibration, its stars and matches. On
// false the session is as it was.
bool LoadActiveCalibration(CalibrationPageState& session, std::int32_t calibration_id, std::string* error);

// Saves the session's converged solution as the camera's new active manual
// calibration and publishes it. On false nothing has changed.
bool SaveSkyFitCalibration(const CalibrationPageState& session, std::int32_t camera_id, CalibrationStore* store,
                           CalibrationStateService* state, std::string* error);
