#pragma once
// Start-up loading of each camera's stored calibration, importing the
// embedded calibration of its configuration when it has none yet.
#include <string>

class CalibrationStateService;
struct CalibrationSnapshot;
struct CameraConfig;
struct StationCfg;

// Copies a camera file's usable embedded calibration into the configured camera.
bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured);

// Loads the camera's active calibration, or imports its embedded one first;
// the record's active id and calibEnabled follow the database. Takes the
// import mutex, then the database mutex per service call: the caller must
// not hold the database mutex.
bool LoadOrImportCalibrationSnapshot(CameraConfig& camera, const StationCfg& station, CalibrationStateService& state,
                                     CalibrationSnapshot* out, std::string* error);
