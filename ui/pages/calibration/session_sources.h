#pragma once
// Where the session's image comes from ("Open File...", "Capture",
// "From DB...") and where the session goes ("Save to DB", "Export JSON...",
// "Import JSON...", "Load from DB...").
#include <memory>
#include <string>
#include <vector>

#include "records/meteor.h"
#include "store/calibration_records.h"

struct CalibrationPage;

// Kept between frames: the events offered by "From DB..." (from one press to
// the next) and the stored calibrations offered by "Load from DB..." (read
// when its popup opens).
struct SessionSources {
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> detections;
    std::vector<CameraCalibration> saved_calibrations;
};

// How many events "From DB..." offers, the newest first.
constexpr int kDetectionPickLimit = 100;

void DrawImageSources(CalibrationPage& page);
void DrawFromDatabase(CalibrationPage& page);
void DrawSessionStorage(CalibrationPage& page, int target_camera_id);

// Stores the session's solution as the camera's calibration and restarts the
// camera's automatic recalibration.
bool SaveSessionCalibration(CalibrationPage& page, int camera_id, std::string* error);

// The actions behind the buttons, each reporting in the status line.
// The file actions ask the current file dialog for their path.
void OpenImageFromDialog(CalibrationPage& page);
void ExportSessionFromDialog(CalibrationPage& page);
void ImportSessionFromDialog(CalibrationPage& page);
// Replaces the session with the debug session in `path`; the page is
// unchanged unless both the file and its image load.
void ImportSessionFile(CalibrationPage& page, const std::string& path);
// Reads the newest events into the "From DB..." list (empty on failure).
void LoadDetectionList(SessionSources& sources);
// Loads the event's saved picture; on success the event's time and camera
// become the session's. False when the picture did not load.
bool OpenDetectionImage(CalibrationPage& page, const Simd::Motion::Detector::Meteor& event);
void LoadStoredCalibration(CalibrationPage& page, int calibration_id);
