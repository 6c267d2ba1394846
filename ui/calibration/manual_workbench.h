#pragma once
// The Manual tab: sources, overlays, guess, solving and storage on the left,
// the canvas in the centre, the status line below. Each section draws its
// own heading; the frame places them.
#include <string>

struct CalibrationPage;

void DrawManualCalibration(CalibrationPage& page);

// "<name> (#<id>)" of the runtime camera at `index`; the entry must exist.
std::string RuntimeCameraLabel(int index);
// The id of the runtime camera at `camera_index`; -1 when there is none.
int TargetCameraId(int camera_index);

// "Reset Solution": clears the session's work, keeps image, view and camera.
void ResetSolution(CalibrationPage& page);
// "Reset View": refits the image on the next frame.
void ResetView(CalibrationPage& page);
