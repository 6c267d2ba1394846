#pragma once
// Where the session's image comes from ("Open File...", "Capture",
// "From DB...") and where the session goes ("Save to DB", "Export JSON...",
// "Import JSON...", "Load from DB...").
#include <string>

struct CalibrationPage;

// Kept between frames: the events offered by "From DB...".
struct SessionSources {};

void DrawImageSources(CalibrationPage& page);
void DrawFromDatabase(CalibrationPage& page);
void DrawSessionStorage(CalibrationPage& page, int target_camera_id);

// Stores the session's solution as the camera's calibration and restarts the
// camera's automatic recalibration.
bool SaveSessionCalibration(CalibrationPage& page, int camera_id, std::string* error);
