// A bright meteor that crosses a blinking aircraft's track close to the
// aircraft, through the camera's detection step with the built-in detector
// and a camera's own defaults: neither takes the other's regions, so the
// meteor is saved as its own event and the aircraft is not joined to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/capture/cam_test_view.h"
#include "tests/capture/fake_camera.h"
#include "tests/support/sky_scene.h"

namespace {

double crossing_now = 0.0;
double CrossingClock() {
    return crossing_now;
}

struct Crossing {
    double start;    // s, scene time
    double aheadPx;  // where it crosses, ahead of the aircraft
    double angleDeg;
};

std::vector<MeteorPtr> RunCrossing(const Crossing& c, const sky_scene::AircraftSpec& aircraft) {
    using namespace sky_scene;
    SkyConfig sky;
    sky.width = 640;
    sky.height = 360;
    sky.seed = 3;
    SkyScene scene(sky);
    scene.aircraft.push_back(aircraft);
    scene.meteors.push_back(MeteorCrossing(aircraft, c.start, c.aheadPx, c.angleDeg));

    FakeCameraRig rig;
    CameraConfig config = FakeCameraConfig("sky");
    config.width = sky.width;
    config.height = sky.height;
    config.fps = 25;
    auto camera = std::make_shared<CamPlugin>(config, &rig.queue, StationCfg{}, rig.Entry(), nullptr);
    CamTestView::SetClock(*camera, CrossingClock);
    // Until the meteor's chain has been held and let go.
    const int frames = int((c.start + 7.0 - scene.Time(0)) * sky.fps);
    for (int i = 0; i < frames; ++i) {
        crossing_now = 1000.0 + scene.Time(i);
        CamTestView::ProcessFrame(*camera, std::make_shared<FrameBundle>(scene.Render(i), FrameFormat::GRAY8),
                                  crossing_now);
    }
    camera->Stop(false);  // what is still held leaves
    std::vector<MeteorPtr> got;
    DrainQueue(rig.queue, &got);
    return got;
}

TEST(AircraftCrossing, TheMeteorIsSavedOnItsOwnAndTheAircraftIsNotJoinedToIt) {
    sky_scene::AircraftSpec aircraft;  // along y = 180 at 32 px/s from 1.5 s
    aircraft.start = 1.5;
    aircraft.y0 = 180;
    aircraft.duration = 20;
    aircraft.speed = 32;
    // Each was lost: an aircraft fragment took the meteor's lower half into
    // the aircraft's chain, or the meteor's upper half, once ended, took an
    // aircraft region.
    const Crossing cases[] = {{5.65, -15, 90}, {7.2, 15, 90}};
    for (const Crossing& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " s, " + std::to_string(c.angleDeg) + " deg");
        const sky_scene::MeteorSpec m = sky_scene::MeteorCrossing(aircraft, c.start, c.aheadPx, c.angleDeg);
        const std::vector<MeteorPtr> got = RunCrossing(c, aircraft);
        int meteors = 0;
        for (const MeteorPtr& r : got) {
            const double t = r->eventTime - 1000.0;
            SCOPED_TRACE("saved at " + std::to_string(t) + " s for " + std::to_string(r->duration) + " s");
            // The meteor's own row: its time, speed and extent, nothing of the aircraft's.
            EXPECT_NEAR(t, m.start, 0.2);
            EXPECT_LT(r->duration, m.duration + 0.2);
            EXPECT_GT(r->speed, 300.0);
            EXPECT_GT(std::hypot(double(r->endX - r->beginX), double(r->endY - r->beginY)), 0.4 * m.Length());
            ++meteors;
        }
        EXPECT_EQ(meteors, 1);
    }
}

}  // namespace
