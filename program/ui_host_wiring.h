#pragma once
// What the interface is told about the program: start-up registers it before
// the main window opens, so the first frame already shows real figures.
#include "ui/ui_host.h"

// Detecting cameras of `RuntimeCameras` and `TheAppConfig.font_scale`, both
// read on the UI thread, where they are changed.
UiHost MakeUiHost();
