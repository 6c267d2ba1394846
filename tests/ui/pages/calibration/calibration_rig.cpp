/*
 * Builds the camera state that Calibration page tests start from, in the same globals the
 * application reads: TheAppConfig, RuntimeCameras and the shared preview guarded by UiDataMutex.
 * AddSkyCamera joins the pieces: it renders a star field, registers a camera, stores the older
 * calibration under the camera's id and puts the picture in its preview slot. Because these
 * globals outlive a test, Clear has to run between tests.
 */
#include "tests/ui/pages/calibration/calibration_rig.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/one_shot_capture.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "records/frame_bundle.h"
#include "tests/capture/cam_test_view.h"
#include "tests/support/solve_frames.h"

namespace calibration_rig {

std::shared_ptr<CamPlugin> AddCamera(int id, const std::string& name, float downscale) {
    CameraConfig config;
    config.id = id;
    config.name = name;
    config.downscale = downscale;
    TheAppConfig.cameras.push_back(config);
    auto camera = std::make_shared<CamPlugin>(config, nullptr, StationCfg{}, nullptr, nullptr);
    RuntimeCameras.push_back(camera);
    return camera;
}

void EmbedCalibration(int id, const SkyFitSolution& solution) {
    // The camera must have been added first: an id that is not configured changes nothing and
    // raises no failure.
    for (CameraConfig& config : TheAppConfig.cameras) {
        if (config.id != id) continue;
        config.embeddedCalibration.has_solution = true;
        config.embeddedCalibration.enabled = true;
        config.embeddedCalibration.solution = solution;
    }
}

void PutPreviewFrame(CamPlugin& camera, const Image& frame) {
    Image bgr;
    // A failed ASSERT leaves only this function; the calling test runs on with the failure
    // recorded.
    ASSERT_TRUE(ConvertImage(frame, ImageFormatBgr24, bgr));
    auto delivered = std::make_shared<FrameBundle>(std::move(bgr));
    CamTestView::ShowPreview(camera, delivered);
}

void SetSharedPreview(const Image& frame, int camera_id) {
    Image rgb;
    ASSERT_TRUE(ConvertImage(frame, ImageFormatRgb24, rgb));
    // Taken after the conversion, so the lock covers just the two assignments and a reader holding
    // it sees image and camera id change together.
    std::lock_guard<std::mutex> lock(UiDataMutex);
    PreviewImage = std::move(rgb);
    PreviewImageCameraId = camera_id;
}

void Clear() {
    RuntimeCameras.clear();
    TheAppConfig.cameras.clear();
    std::lock_guard<std::mutex> lock(UiDataMutex);
    PreviewImage.Release();
    PreviewImageCameraId = -1;
}

InheritedSky MakeInheritedSky(double image_time) {
    InheritedSky sky;
    sky.image_time = image_time;
    sky.config = star_field::SixtyDegreeFrame(250.0, 35.0, 12.0);
    sky.config.solution.pointing.ref_time_unix = image_time;
    sky.field = star_field::RenderStarField(sky.config, GetBrightStarCatalog());

    sky.stored = sky.config.solution;
    // Six hours of sidereal turning is about 90.25 degrees, a little over a quarter turn.
    // WrapTwoPi brings the right ascension back into range when the subtraction passes zero.
    const double before = image_time - 6.0 * 3600.0;
    const double turned =
        GreenwichSiderealAngle(UnixToJulianDate(image_time)) - GreenwichSiderealAngle(UnixToJulianDate(before));
    sky.stored.pointing.ra0_rad = WrapTwoPi(sky.stored.pointing.ra0_rad - turned);
    sky.stored.pointing.ref_time_unix = before;
    sky.stored.converged = true;
    return sky;
}

double TurnSinceScene(const InheritedSky& sky, double capture_time) {
    return (capture_time - sky.image_time) * 360.9856 / 86400.0;
}

SkyCamera AddSkyCamera(int id, const std::string& name) {
    // Braced initialisers run left to right, so the scene is rendered before the camera is
    // registered.
    SkyCamera rig{MakeInheritedSky(std::floor(UnixNow())), AddCamera(id, name)};
    EmbedCalibration(id, rig.sky.stored);
    PutPreviewFrame(*rig.camera, rig.sky.field.image);
    return rig;
}

}  // namespace calibration_rig
