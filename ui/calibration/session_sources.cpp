#include "ui/calibration/session_sources.h"

// Stand-ins until the sources and storage land.
void DrawImageSources(CalibrationPage&) {}
void DrawFromDatabase(CalibrationPage&) {}
void DrawSessionStorage(CalibrationPage&, int) {}
bool SaveSessionCalibration(CalibrationPage&, int, std::string*) {
    return false;
}
