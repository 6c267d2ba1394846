#pragma once
// The Settings page's System pane: station, display scale, classification,
// plug-in back-ends, shower association, memory monitor and data storage,
// read from the published settings, each change written through
// EditAppConfig, and stored by "Save Settings".
#include <array>
#include <cstddef>

constexpr size_t kSettingsTextSize = 1024;

// What the pane keeps between frames; nothing of it is stored.
struct SystemSettingsState {
    // Filled once from the configuration on the first draw, then only typed into.
    char station_name[kSettingsTextSize] = {};
    char plugin_dir[kSettingsTextSize] = {};
    bool texts_filled = false;
    bool debug_log = false;
    // The Confidence field's last finite value of the current edit.
    float typed_conf = 0.0f;
    // Each section's content height in the previous frame.
    std::array<float, 7> section_heights{};
};

// One frame of the pane; `font_size` is the page's font size. Publishes the
// configuration in a frame that changed it.
void DrawSystemSettings(SystemSettingsState& state, float font_size);
