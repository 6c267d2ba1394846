#pragma once
// The station's settings: the System pane and one entry per configured camera.
#include "ui/pages/settings/camera_entry.h"
#include "ui/pages/settings/system_settings.h"

struct SettingsPageState {
    int selection = -1;         // -1 System, else an index into TheAppConfig.cameras
    int loaded_selection = -2;  // the selection last loaded; -2 matches none
    CameraEntryState camera;
    SystemSettingsState system;

    void Reset() { *this = SettingsPageState{}; }
};

void DrawSettingsPanel(SettingsPageState& state);
