#pragma once
// Display scale: the scale the fonts and theme were built for, and requests
// to change it. Scale changes are applied only between frames.
#include <optional>

// The scale the current fonts and theme were built for; 0 until the first build.
extern float UiScale;
// A requested scale not yet applied; 0 means none.
extern float PendingUiScale;

// 1.0 for a non-finite value or one of 0 or less; otherwise the value limited
// to 0.75 .. 4.0.
float ClampUiScale(float scale);

// Stores a request unchanged; the frame loop clamps it.
void SetPendingUiScale(float scale);

// The clamped request when it differs from `current` by 0.01 or more.
std::optional<float> ScaleChange(float requested, float current);

// Takes `PendingUiScale` when it is greater than 0 or not a number (clearing
// it) and returns it clamped; a negative or zero request is left in place.
std::optional<float> TakePendingUiScale();

// The request a monitor content-scale change makes: the larger of the two
// scales, clamped, unless a manual font scale (greater than 0) is configured.
std::optional<float> ContentScaleRequest(float font_scale, float xscale, float yscale);

// Rebuilds fonts and theme at the clamped scale unless it differs from
// `UiScale` by less than 0.01. Needs an ImGui context.
void ApplyUiScale(float scale);
