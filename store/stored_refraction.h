#pragma once
// How a stored calibration was fitted when its pointing does not record it:
// rows written before solutions carried their refraction flag.
#include <string>

#include "store/calibration_records.h"

// Rows of the per-event solve fitted refracted places then, always. Any other
// row (a page fit, an AutoSolve result, an import) cannot tell: it is assumed
// refracted, and that is logged once per calibration.
bool UnrecordedRefraction(const CameraCalibration& row);

// Logs that a calibration without the flag is taken as refracted, once per
// `what` (the calibration's name=value details); files are read again and
// again.
void LogAssumedRefraction(const std::string& what);
