#pragma once
// The calibration workbench; shown only with a solver.
#include "app/calibration_page_state.h"

void DrawCalibrationPage(CalibrationPageState& state);
