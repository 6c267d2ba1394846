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
// Keeps the page's camera choice on the same camera when the runtime camera
// list changes under it (a camera replaced moves to the end, a removal shifts
// the rest): follows the camera by id, or -1 when it is gone. Called by each
// tab at the start of its frame, before the target camera id is taken.
void FollowSelectedCamera(CalibrationPage& page);

// "Reset Solution": clears the session's work, keeps image, view and camera.
void ResetSolution(CalibrationPage& page);
// "Reset View": refits the image on the next frame.
void ResetView(CalibrationPage& page);
