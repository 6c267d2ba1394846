#pragma once
// Keeping windows and rows of controls inside the screen at any display size
// and font scale: windows no larger than the viewport, rows that wrap instead
// of running past the right edge.
#include <imgui.h>

// For the next window: centred and `wanted` large (shrunk to the viewport
// less one font size on each side) when it appears, and never resized past
// the viewport afterwards. Content that does not fit then scrolls.
void FitNextWindowToViewport(ImVec2 wanted);

// The width a button with `label` takes at the current font and style.
float ButtonWidth(const char* label);
// The width a check box with `label` takes.
float CheckboxWidth(const char* label);

// Places the next item after the previous one on the same line when an item
// `width` wide still fits there, else at the start of a new line.
void SameLineIfFits(float width);

// The height of the band of controls `id` in the current window: `min_height`,
// or what its rows took in the last frame when they wrapped into more.
float ToolbarBandHeight(const char* id, float min_height);
// Called after the band's child window has ended, with the height its content
// took (the last row's bottom plus the margin kept above the first row).
void RememberToolbarBand(const char* id, float used_height);
