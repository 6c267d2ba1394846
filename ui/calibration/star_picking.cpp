#include "ui/calibration/star_picking.h"

// Stand-in until star picking lands.
void HandleCanvasInput(CalibrationPage&, const CanvasClick&) {}
