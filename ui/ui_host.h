#pragma once
// What the interface is told about the rest of the program. Start-up registers
// it once before the first frame; the defaults let the interface run alone.
#include <functional>

struct UiHost {
    // Cameras of the runtime list that hold a camera whose `detecting` flag is set.
    std::function<int()> detecting_camera_count;
    // `AppConfig::font_scale`: greater than 0 is a manual display scale, else the
    // scale follows the monitor.
    std::function<float()> font_scale;
};

void SetUiHost(UiHost host);

// Both read through the registered callbacks, or 0 when none is registered.
int DetectingCameraCount();
float ConfiguredFontScale();
