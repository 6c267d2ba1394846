#pragma once
// The interface's dark colour theme at a display scale.
#include <imgui.h>

// Resets the style, applies the dark colour set, scales all sizes by `scale`
// and sets the station's own spacing, rounding and colours.
void ApplyTheme(float scale);

// The colour the framebuffer is cleared to before the interface is drawn.
inline const ImVec4 kClearColor{0.45f, 0.55f, 0.60f, 1.00f};
