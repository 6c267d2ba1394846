#pragma once
// Stand-in for loading and importing camera calibrations until the
// calibration-state services land.
#include <string>

class CalibrationStateService;
class DataBase;
struct CalibrationSnapshot;
struct CameraConfig;
struct StationCfg;

// Copies a camera file's usable embedded calibration into the configured camera.
bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured);

// Makes the camera's active calibration available; false with a reason.
bool LoadOrImportCalibrationSnapshot(DataBase* database, const CameraConfig& camera, const StationCfg& station,
                                     CalibrationStateService* state, CalibrationSnapshot* snapshot, std::string* error);
