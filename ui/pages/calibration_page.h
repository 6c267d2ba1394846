#pragma once
// Page 6: automatic recalibration state and the manual calibration
// workbench, in two tabs; shown only with a calibration solver.
#include "ui/calibration/calibration_page.h"

void DrawCalibrationPage(CalibrationPage& page);
