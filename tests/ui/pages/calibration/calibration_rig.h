#pragma once
// Runtime cameras for Calibration page tests: cameras in RuntimeCameras and
// the configuration, a frame put into a camera's preview slot the way its
// frame handler would, and a sky scene whose calibration a camera carries
// from six hours before the frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "astro/skyfit_solution.h"
#include "capture/cam_plugin.h"
#include "imaging/image.h"
#include "tests/support/star_field.h"

namespace calibration_rig {

// Adds a camera to the configuration and to RuntimeCameras (not started).
std::shared_ptr<CamPlugin> AddCamera(int id, const std::string& name, float downscale = 1.0f);
// Gives the configured camera `id` a stored calibration.
void EmbedCalibration(int id, const SkyFitSolution& solution);
// Puts a Bgr24 or Gray8 frame into the camera's preview slot, downscaled as
// the camera's frame handler does.
void PutPreviewFrame(CamPlugin& camera, const Image& frame);
// Sets the shared preview (converted to Rgb24) as coming from camera `camera_id`.
void SetSharedPreview(const Image& frame, int camera_id);
// Empties RuntimeCameras, the configured cameras and the shared preview.
void Clear();

// A 1920 x 1080 field drawn with `truth` (type-4 lens, plain J2000) at
// `image_time`, and the same calibration as a camera would have stored it
// six hours earlier: the right ascension moved back by the sidereal angle.
struct InheritedSky {
    star_field::StarFieldConfig config;
    star_field::StarField field;
    SkyFitSolution stored;
    double image_time = 0.0;
};
InheritedSky MakeInheritedSky(double image_time);

// Degrees the sky turned from the scene to a capture at `capture_time` (0.004178
// a second): a slow run may capture a few seconds after the scene was drawn.
double TurnSinceScene(const InheritedSky& sky, double capture_time);

// The whole set-up in one call: a sky of the present second, a runtime
// camera whose configuration stores its calibration, the sky frame in the
// camera's preview slot (what "Capture" takes next).
struct SkyCamera {
    InheritedSky sky;
    std::shared_ptr<CamPlugin> camera;
};
SkyCamera AddSkyCamera(int id, const std::string& name);

// Leaves the runtime cameras and the shared preview empty before and after.
class CameraRig : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
};

}  // namespace calibration_rig
