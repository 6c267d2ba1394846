/*
 * Brings a picture into the session, from a file or from a running camera. Both ways end in
 * SetSessionImage, which derives the RGB and grey copies and replaces all three images together;
 * only after it succeeds do the callers set the source, the times and the redraw requests. A
 * failure therefore leaves the former image in place and normally shows in the status line.
 */
#include "ui/pages/calibration/image_acquisition.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "app/camera_threads.h"
#include "app/one_shot_capture.h"
#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "records/frame_bundle.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/translation.h"

namespace {

double WholeSecondsNow() {
    // Drops the fraction, so 100.9 becomes 100.
    return std::floor(UnixNow());
}

// Sets `out` to a Bgr24 copy of the preview only when it shows this camera:
// another camera's sky must never be calibrated as this one's.
void TakeSharedPreview(int32_t camera_id, Image& out) {
    if (camera_id < 0) return;
    // Held over both the camera check and the conversion, so the image cannot be swapped for
    // another camera's in between.
    std::lock_guard<std::mutex> lock(UiDataMutex);
    if (PreviewImageCameraId != camera_id || IsImageEmpty(PreviewImage)) return;
    ConvertImage(PreviewImage, ImageFormatBgr24, out);
}

}  // namespace

bool SetSessionImage(CalibrationPage& page, Image bgr, std::string* error) {
    if (IsImageEmpty(bgr) || ImageFormat(bgr) != ImageFormatBgr24) {
        if (error) *error = "invalid BGR image";
        return false;
    }
    // Both conversions go into locals first, so a failure in either returns with the page
    // unchanged.
    Image rgb;
    if (!ConvertImage(bgr, ImageFormatRgb24, rgb, error)) return false;
    if (IsImageEmpty(rgb)) {
        if (error) *error = "image conversion failed";
        return false;
    }
    Image gray;
    if (!ConvertImage(bgr, ImageFormatGray8, gray, error)) return false;
    if (IsImageEmpty(gray)) {
        if (error) *error = "image conversion failed";
        return false;
    }
    // The size is read before the moves below hand the image over to the page.
    page.session.width = ImageWidth(bgr);
    page.session.height = ImageHeight(bgr);
    MoveImage(page.image_bgr, bgr);
    MoveImage(page.image_rgb, rgb);
    MoveImage(page.image_gray, gray);
    // Bumped only once the new images are in place; a run started on the former image then carries
    // an older number.
    ++page.image_generation;
    return true;
}

bool OpenImageFile(CalibrationPage& page, const std::string& path) {
    CalibrationPageState& s = page.session;
    Image image;
    LoadImageFile(path, ImageFormatBgr24, image);
    if (IsImageEmpty(image)) {
        s.status = std::string(Tr("Failed to load: ")) + path;
        return false;
    }
    std::string error;
    if (!SetSessionImage(page, std::move(image), &error)) {
        s.status = std::string(Tr("Failed to prepare image: ")) + error;
        return false;
    }
    s.source = path;
    s.src_type = 1;
    // No capture time is taken from the file: the timestamp stays 0 and the observation time
    // starts at the present second.
    s.timestamp_unix = 0.0;
    s.obs_time_unix = WholeSecondsNow();
    s.texture_dirty = true;
    s.fit_view_request = true;
    s.status = std::string(Tr("Loaded: ")) + path;
    return true;
}

void CaptureLiveFrame(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    // The index is a position in RuntimeCameras and may be stale, so it is checked against the
    // current size; a bad one ends the call without a status.
    if (s.camera_index < 0 || static_cast<size_t>(s.camera_index) >= RuntimeCameras.size()) return;
    // The copied pointer shares ownership, so the camera object lasts until this call ends.
    const std::shared_ptr<CamPlugin> camera = RuntimeCameras[static_cast<size_t>(s.camera_index)];
    if (!camera) return;

    Image image;
    if (const std::shared_ptr<FrameBundle> frame = camera->TakePreview()) {
        const Image& view = frame->Bgr();
        if (!IsImageEmpty(view))
            image = ImageFromBuffer(view.data, view.stride, ImageWidth(view), ImageHeight(view), ImageFormatBgr24);
    }
    // The camera's own preview is preferred; the shared one is tried only when that gave no
    // picture.
    if (IsImageEmpty(image)) TakeSharedPreview(camera->Config().id, image);
    if (IsImageEmpty(image)) {
        s.status = Tr("No frame available");
        return;
    }
    std::string error;
    if (!SetSessionImage(page, std::move(image), &error)) {
        s.status = std::string(Tr("Failed to prepare frame: ")) + error;
        return;
    }
    s.source = "live:" + std::to_string(camera->Config().id);
    s.src_type = 0;
    // The clock is read once so that both times are equal.
    const double now = WholeSecondsNow();
    s.timestamp_unix = now;
    s.obs_time_unix = now;
    s.texture_dirty = true;
    s.fit_view_request = true;
    s.status = std::string(Tr("Captured from ")) + camera->Config().name;
}
