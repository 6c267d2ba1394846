#include "ui/calibration/solution_view.h"

// Stand-ins until the view lands.
void DrawSolutionView(CalibrationPage&, float) {}
const char* DistortionModelName(int) {
    return "";
}
