#pragma once
// The Manual tab: sources, overlays, guess, solving and storage on the left,
// the canvas in the centre, the status line below.
#include <string>

struct CalibrationPage;

void DrawManualCalibration(CalibrationPage& page);

// "<name> (#<id>)" of the runtime camera at `index`; the entry must exist.
std::string RuntimeCameraLabel(int index);
