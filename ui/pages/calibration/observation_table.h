#pragma once
// The "Matched Stars" table of measured stars and their pairs.
#include "app/calibration_session/calibration_page_state.h"

void DrawObservationTable(CalibrationPageState& s, float em);
// Removes the observation and every match and residual that refers to it.
void DeleteObservation(CalibrationPageState& s, int observation_id);
