#pragma once
// What the workbench does with the canvas's clicks and with the keyboard:
// measuring and pairing stars, moving an observation, nudging the pointing.
#include "app/calibration_session/calibration_page_state.h"
#include "ui/pages/calibration/sky_canvas.h"

struct CalibrationPage;

void HandleCanvasInput(CalibrationPage& page, const CanvasClick& click);
