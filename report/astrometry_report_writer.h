#pragma once
// Writes the astrometry report of a promoted calibration beside its event
// image: "<stem>.astrometry.png" and "<stem>.astrometry.json", both published
// whole or neither. Never throws; false with one message in `error`.
#include <string>

struct AstrometryReportInput;

bool WriteAstrometryReport(const AstrometryReportInput& input, std::string* error);
