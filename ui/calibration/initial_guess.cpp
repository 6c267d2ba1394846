#include "ui/calibration/initial_guess.h"

// Stand-ins until the sections land.
void DrawCatalogSection(CalibrationPage&) {}
void DrawInitialGuessSection(CalibrationPage&) {}
