// A bright meteor that appears beside a blinking aircraft: the aircraft's
// chain is held for its duration, and the meteor must not be lost with it.

#include <gtest/gtest.h>

#include <cmath>

#include "capture/camera_detector_options.h"
#include "tests/capture/detector/scene_run.h"

namespace {

using namespace sky_scene;

// A sky of the size given with one blinking aircraft crossing it along y0 at
// 32 px/s for 20 s from `start`.
SkyScene AircraftSky(int width, int height, uint32_t seed, double start, double y0) {
    SkyConfig sky;
    sky.width = width;
    sky.height = height;
    sky.seed = seed;
    SkyScene scene(sky);
    AircraftSpec a;
    a.start = start;
    a.y0 = y0;
    a.duration = 20;
    a.speed = 32;
    scene.aircraft.push_back(a);
    return scene;
}

// A camera's own defaults at 25 fps, as the station runs them.
DetectorOptions CameraDefaults() {
    CameraConfig camera;
    camera.fps = 25;
    return DetectorOptionsFromCamera(camera);
}

// Runs `frames` live frames of the scene: exactly one event is saved, the
// meteor's, at its start and at a meteor's speed.
void ExpectOnlyTheMeteor(const SkyScene& scene, const MeteorSpec& m, int frames, double startWithin,
                         double leastSpeed) {
    const auto run = scene_run::Run(scene, frames, CameraDefaults(), false, false);
    ASSERT_EQ(run.meteors.size(), 1u);
    EXPECT_NEAR(run.meteors.front()->eventTime, m.start, startWithin);
    EXPECT_GT(run.meteors.front()->speed, leastSpeed);
}

struct AircraftCase {
    uint32_t seed;
    double meteorStart;
    double x0, y0, angleDeg;
};

// The aircraft crosses a 640x360 frame along y = 180 at 32 px/s for 20 s;
// each meteor (0.5 s at 600 px/s) starts 70 px from that track while the
// aircraft is in view. Without the meteor leaving the aircraft's chain these
// were all lost (chain deviation, the aircraft's held duration, or an
// insect reassembly reaching across to the aircraft's fragments).
TEST(AircraftScene, MeteorBesideAnAircraftIsSavedAndTheAircraftIsNot) {
    const AircraftCase cases[] = {
        {3, 4.71, 171, 110, -100},  {9, 7.64, 196, 110, -64},    {10, 6.99, 175, 110, -136},
        {14, 13.22, 407, 110, -41}, {15, 12.14, 359, 110, -135},
    };
    for (const AircraftCase& c : cases) {
        SCOPED_TRACE(c.seed);
        SkyScene scene = AircraftSky(640, 360, c.seed, 1.5, 180);
        MeteorSpec m;
        m.start = c.meteorStart;
        m.x0 = c.x0;
        m.y0 = c.y0;
        m.angleDeg = c.angleDeg;
        m.speed = 600;
        m.duration = 0.5;
        scene.meteors.push_back(m);
        // Live frames until the aircraft has left and its chain has gone quiet.
        ExpectOnlyTheMeteor(scene, m, 25 * 27, 0.2, 200.0);
    }
}

}  // namespace

namespace {

// A meteor falling onto an aircraft's track ends 12 px above it, just ahead
// of the aircraft, long after the stream's first frames: its track, still
// followed, went on at the aircraft's crawl, took the aircraft's regions and
// was rejected with them.
TEST(AircraftScene, AMeteorEndingAboveTheAircraftDoesNotGoOnAtItsCrawl) {
    using namespace sky_scene;
    SkyScene scene = AircraftSky(320, 240, 2, 0.5, 150);
    const AircraftSpec a = scene.aircraft.front();
    MeteorSpec m;
    m.start = 3.38;
    m.duration = 0.25;
    m.speed = 500;
    m.angleDeg = 90;
    m.x0 = a.speed * (m.start + m.duration - a.start) + 4;
    m.y0 = a.y0 - 12 - m.Length();
    scene.meteors.push_back(m);
    ExpectOnlyTheMeteor(scene, m, int((m.start + 7) * 25), 0.1, 300.0);
}

}  // namespace

namespace {

// A meteor falling across the aircraft's track just ahead of it: its lower
// half is seen in two frames only, and the aircraft's nearest piece in two
// more. Judged by those two-point runs alone their speeds looked alike, the
// meteor's chain was put together with the aircraft's as one wandering
// thing and the meteor was lost with it.
TEST(AircraftScene, AMeteorsShortPieceIsNotJoinedToTheAircraftsWandering) {
    using namespace sky_scene;
    SkyScene scene = AircraftSky(640, 360, 3, 1.5, 180);
    const MeteorSpec m = MeteorCrossing(scene.aircraft.front(), 11.4, 15, 90);
    scene.meteors.push_back(m);
    const auto run = scene_run::Run(scene, int((m.start + 6) * 25), CameraDefaults(), false, false);
    int meteors = 0;
    for (const auto& r : run.meteors) meteors += r->speed > 300 && std::abs(r->eventTime - m.start) < 0.2;
    EXPECT_EQ(meteors, 1);
}

}  // namespace
