/*
 * Declares a page state without fields and its draw function.
 */
#pragma once
// The station's settings.

struct SettingsPageState {
    void Reset() { *this = SettingsPageState{}; }
};

void DrawSettingsPanel(SettingsPageState& state);
