#include "ui/calibration/solving.h"

// Stand-in until solving lands.
void DrawSolveButtons(CalibrationPage&) {}
