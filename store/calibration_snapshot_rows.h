#pragma once
// The way between a camera's CalibrationSnapshot and its stored
// cameraCalibration row. The snapshot record lives below the store, so the
// conversions are free functions here.
#include "astro/calibration_snapshot.h"
#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "store/calibration_records.h"

#include <string>

// Fills the row's solution columns from the snapshot; ids, lineage, source
// and the other columns keep their values.
void ToCalibrationRow(const CalibrationSnapshot& snapshot, CameraCalibration& row);

// The pointing's six column values, the fit figures (converged set) and the
// photometry; the derived pointing values and the distortion are not touched.
void ReadSolutionColumns(const CameraCalibration& row, SkyFitSolution& solution);

// A fresh "config_import" row for the camera's embedded calibration.
CameraCalibration MakeConfigImportCalibration(const CameraConfig& camera, const CalibrationSnapshot& snapshot);

// Turns a stored row into the camera's checked snapshot. On false `out` is
// unchanged and the reason goes to `error` (which may be null).
bool ParseCalibrationSnapshot(const CameraCalibration& row, const CameraConfig& camera, const StationCfg& station,
                              CalibrationSnapshot& out, std::string* error);
