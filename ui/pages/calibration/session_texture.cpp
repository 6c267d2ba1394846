/*
 * Keeps one GL texture in step with the page's RGB image, uploading lazily when the canvas asks
 * for it and the session has marked it dirty or has none.
 */
#include "ui/pages/calibration/session_texture.h"

#include <cstdint>

#include "imaging/image_helpers.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/texture_upload.h"

ImTextureID SessionTexture(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    const Image& rgb = page.image_rgb;
    if (IsImageEmpty(rgb) || rgb.format != ImageFormatRgb24) return ImTextureID{};
    if (s.texture_dirty || s.texture_id == 0) {
        if (!UploadTexture(&s.texture_id, rgb.data, ImageWidth(rgb), ImageHeight(rgb), static_cast<int>(rgb.stride)))
            return ImTextureID{};
        // Cleared only after a successful upload, so a failed one is tried again on the next call.
        s.texture_dirty = false;
    }
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(s.texture_id));
}

void ReleaseSessionTexture(CalibrationPage& page) {
    ReleaseTexture(&page.session.texture_id);
}
