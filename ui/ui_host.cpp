/*
 * Keeps one program-wide set of callbacks; SetUiHost replaces the whole set, and the two readers
 * call through it on every request without caching.
 */
#include "ui/ui_host.h"

#include <utility>

namespace {
UiHost& RegisteredHost() {
    static UiHost host;
    return host;
}
}  // namespace

void SetUiHost(UiHost host) {
    RegisteredHost() = std::move(host);
}

int DetectingCameraCount() {
    const auto& count = RegisteredHost().detecting_camera_count;
    return count ? count() : 0;
}

float ConfiguredFontScale() {
    const auto& scale = RegisteredHost().font_scale;
    return scale ? scale() : 0.0f;
}
