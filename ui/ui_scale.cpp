/*
 * Holds the display scale in use and one waiting request. SetPendingUiScale stores a request,
 * TakePendingUiScale hands it out once, clamped, and ApplyUiScale rebuilds fonts and theme if the
 * change is large enough.
 */
#include "ui/ui_scale.h"

#include <algorithm>
#include <cmath>

#include "ui/fonts.h"
#include "ui/theme.h"

float UiScale = 0.0f;
float PendingUiScale = 0.0f;

namespace {
constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 4.0f;
constexpr float kMinScaleStep = 0.01f;
}  // namespace

float ClampUiScale(float scale) {
    if (!std::isfinite(scale) || scale <= 0.0f) return 1.0f;
    return std::clamp(scale, kMinScale, kMaxScale);
}

void SetPendingUiScale(float scale) {
    PendingUiScale = scale;
}

std::optional<float> ScaleChange(float requested, float current) {
    const float scale = ClampUiScale(requested);
    // Before the first build `current` is 0, and a clamped scale is at least 0.75, so the first
    // request always passes.
    if (std::fabs(scale - current) < kMinScaleStep) return std::nullopt;
    return scale;
}

std::optional<float> TakePendingUiScale() {
    const float pending = PendingUiScale;
    // NaN fails the first comparison too; the second test lets it through to be cleared and
    // clamped to 1.
    if (!(pending > 0.0f) && !std::isnan(pending)) return std::nullopt;
    PendingUiScale = 0.0f;
    return ClampUiScale(pending);
}

std::optional<float> ContentScaleRequest(float font_scale, float xscale, float yscale) {
    if (font_scale > 0.0f) return std::nullopt;
    return ClampUiScale(std::max(xscale, yscale));
}

void ApplyUiScale(float scale) {
    const auto change = ScaleChange(scale, UiScale);
    if (!change) return;
    BuildFonts(*change);
    ApplyTheme(*change);
    UiScale = *change;
}
