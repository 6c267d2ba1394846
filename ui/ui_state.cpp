#include "ui/ui_state.h"

bool ClassificationEnabled = false;
bool CalibrationUiEnabled = false;
float LastDetConf = 0.55f;
