#include "ui/calibration/autosolve_launcher.h"

// Stand-ins until the launcher lands.
void StartAutoSolve(CalibrationPage&) {}
void DrawIndexFolderInput(CalibrationPage&) {}
