/*
 * Draws the page's title and neither reads nor changes the state.
 */
#include "ui/pages/calibration_page.h"

#include "ui/pages/page.h"

void DrawCalibrationPage(CalibrationPageState&) {
    DrawPageTitle("Calibration");
}
