#include "ui/calibration/sky_canvas.h"

// Stand-in until the canvas lands.
bool DrawSkyFitCanvas(CalibrationPage&, float, float, CanvasClick& out) {
    out = CanvasClick{};
    return false;
}
