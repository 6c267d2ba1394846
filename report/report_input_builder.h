#pragma once
// Fills the report record of a night's promoted candidate from its stored row.
#include <string>

#include "records/station_cfg.h"
#include "report/astrometry_report_input.h"
#include "store/recalibration_records.h"

// False with "report_input_mismatch" (out untouched) when the row does not
// belong to the night or names no image; with "report_input_invalid" when its
// stored texts cannot be read. Plausibility is left to the writer.
bool BuildAstrometryReportInput(const StationCfg& station, const CameraAutoCalibrationCandidate& candidate,
                                int night_id, const std::string& root_fingerprint, AstrometryReportInput* out,
                                std::string* error);
