/*
 * Defines two interface flags, both off until start-up sets them.
 */
#include "ui/ui_state.h"

bool ClassificationEnabled = false;
bool CalibrationUiEnabled = false;
