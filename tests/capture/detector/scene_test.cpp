// Whole-detector scenes: a meteor is found where it flew, fragments of one
// meteor come out as one event, and the usual impostors produce no meteor,
// each for its own reason.

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/capture/detector/scene_run.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace sky_scene;

// Sorts a run's decision rows into two lists. Every row whose decision word is not "reject" lands
// in acceptReasons, so an empty acceptReasons says more than "nothing was accepted": no other kind
// of decision was logged either.
struct Outcome {
    scene_run::SceneResult run;
    std::vector<std::string> rejectReasons;  // reason words of "reject" decision rows
    std::vector<std::string> acceptReasons;
};

// Splits on single tabs and keeps empty fields between them, so column numbers stay fixed even
// when a value is blank. An empty field at the very end of a line is dropped.
std::vector<std::string> Columns(const std::string& line) {
    std::vector<std::string> cols;
    std::stringstream s(line);
    for (std::string c; std::getline(s, c, '\t');) cols.push_back(c);
    return cols;
}

// Plays the scene with diagnostics on, then reads the verdicts back from the decision table
// instead of the detector itself. The options come by value, so the folder set here does not reach
// the caller's copy.
Outcome RunScene(const SkyScene& scene, int frames, DetectorOptions options = scene_run::SceneOptions()) {
    TempDir tmp;
    options.diagnostics = true;
    options.diagnosticsDir = tmp.path();
    Outcome out;
    out.run = scene_run::Run(scene, frames, options);
    // The detector lives inside Run and is already destroyed here, so the table is read after its
    // writer is gone, while the temporary folder is still in scope.
    std::stringstream rows(ReadFile(tmp / "builtin_decisions_v2.tsv"));
    std::string line;
    std::getline(rows, line);  // header
    while (std::getline(rows, line)) {
        const auto cols = Columns(line);
        // Columns 4 and 5 hold the decision and its reason; a shorter row has to be skipped before
        // they are indexed.
        if (cols.size() < 6) continue;
        (cols[4] == "reject" ? out.rejectReasons : out.acceptReasons).push_back(cols[5]);
    }
    return out;
}

bool Has(const std::vector<std::string>& words, const std::string& w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

SkyConfig Sky(uint32_t seed) {
    SkyConfig c;
    c.seed = seed;
    return c;
}

// Times within two frames, positions within the streak a frame leaves
// (speed / fps) plus the accumulation of two frames.
constexpr double kTimeTolerance = 0.08;

TEST(MeteorScene, StreakIsAcceptedWithItsBeginEndAndDuration) {
    struct Case {
        double angle, speed, duration, x0, y0;
    };
    // The three directions cover down-right, down-left and up, since y grows downwards: at -70
    // degrees the sine is negative, so that streak starts low, at y 180, and climbs.
    for (const Case c : {Case{25, 300, 0.6, 60, 60}, Case{160, 450, 0.4, 260, 50}, Case{-70, 250, 0.5, 100, 180}}) {
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle);
        SkyScene scene(Sky(5));
        MeteorSpec m;
        m.start = 1.2;
        m.duration = c.duration;
        m.x0 = c.x0;
        m.y0 = c.y0;
        m.angleDeg = c.angle;
        m.speed = c.speed;
        scene.meteors.push_back(m);
        // 50 frames are 2 s of sky, and the streaks end by 1.8 s. The 2 s hold cannot run out in
        // that time, so the meteor comes from the Finish call that Run makes by default.
        const Outcome out = RunScene(scene, 50);
        ASSERT_EQ(out.run.meteors.size(), 1u) << out.run.log;
        const auto& got = *out.run.meteors.front();
        const double rad = c.angle * M_PI / 180.0;
        const double ex = c.x0 + std::cos(rad) * m.Length(), ey = c.y0 + std::sin(rad) * m.Length();
        // One and a half frames of flight plus 4 pixels: at 300 px/s and 25 fps that is 12 * 1.5 +
        // 4 = 22 pixels, and 31 at 450 px/s.
        const double tol = c.speed / scene.Config().fps * 1.5 + 4;
        EXPECT_NEAR(got.beginX, c.x0, tol);
        EXPECT_NEAR(got.beginY, c.y0, tol);
        EXPECT_NEAR(got.endX, ex, tol);
        EXPECT_NEAR(got.endY, ey, tol);
        EXPECT_NEAR(got.eventTime, m.start, kTimeTolerance);
        EXPECT_NEAR(got.duration, m.duration, kTimeTolerance);
        EXPECT_NEAR(got.length, m.Length(), tol);
        EXPECT_FALSE(got.frames.empty());
        EXPECT_GE(got.trajectory.size(), 5u);
    }
}

TEST(MeteorScene, HeldMeteorLeavesAfterTheChainIdlesForTheHold) {
    SkyScene scene(Sky(6));
    MeteorSpec m;
    m.start = 1.2;
    m.x0 = 60;
    m.y0 = 60;
    m.angleDeg = 20;
    scene.meteors.push_back(m);
    TempDir tmp;
    DetectorOptions o = scene_run::SceneOptions();  // hold of 2 s
    o.diagnostics = true;
    o.diagnosticsDir = tmp.path();
    // Live frames only, no end-of-scan step: the meteor waits in its chain
    // and comes out with the first frame 2 s after the chain's last point.
    const auto run = scene_run::Run(scene, 100, o, false, false);
    ASSERT_EQ(run.meteors.size(), 1u);
    // Read before the second run, which uses the same folder; at this point the table can only
    // hold rows of the 100-frame run.
    const std::string table = ReadFile(tmp / "builtin_decisions_v2.tsv");
    EXPECT_NE(table.find("\tpending_stage\t"), std::string::npos);
    EXPECT_NE(table.find("\treleased_after_idle\t"), std::string::npos);
    // 60 frames are 2.4 s. The meteor starts at 1.2 s, so even its first point has not been idle
    // for 2 s when the frames stop, and nothing may come out.
    const auto short_run = scene_run::Run(scene, 60, o, false, false);
    EXPECT_TRUE(short_run.meteors.empty());
}

TEST(MeteorScene, TwoFragmentsOfOneMeteorEndAsOneEvent) {
    SkyScene scene(Sky(7));
    MeteorSpec m;
    m.start = 1.2;
    m.duration = 0.8;
    m.x0 = 40;
    m.y0 = 60;
    m.angleDeg = 20;
    m.speed = 300;
    m.gapFrom = 0.25;  // dark for 0.35 s: longer than the tracker bridges
    m.gapTo = 0.6;
    scene.meteors.push_back(m);
    const Outcome out = RunScene(scene, 60);
    // The number of events is left open here: earlier fragments may be released too, and only the
    // last one is held to the full span.
    ASSERT_FALSE(out.run.meteors.empty()) << out.run.log;
    EXPECT_NE(out.run.log.find("INHERITED timeStart"), std::string::npos);
    // The later fragment carries the start of the first: one event from the
    // first light to the last, and every fragment lies inside it.
    const auto& last = *out.run.meteors.back();
    // The light is on from 1.2 to 1.45 s and again from 1.8 to 2.0 s. Without the inherited start
    // the last event would begin near 1.8 s and miss this check.
    EXPECT_NEAR(last.eventTime, m.start, kTimeTolerance);
    EXPECT_NEAR(last.eventTime + last.duration, m.start + m.duration, kTimeTolerance);
    for (const auto& f : out.run.meteors) {
        EXPECT_GE(f->eventTime, last.eventTime - 1e-9);
        EXPECT_LE(f->eventTime + f->duration, last.eventTime + last.duration + 1e-9);
    }
}

TEST(ImpostorScene, InsectIsRejectedForTheShapeOfItsPath) {
    SkyScene scene(Sky(8));
    InsectSpec in;
    in.start = 1.1;
    in.x0 = 100;
    in.y0 = 80;
    scene.insects.push_back(in);
    const Outcome out = RunScene(scene, 100);
    EXPECT_TRUE(out.run.meteors.empty());
    // The path may be turned down at different stages, alone or as part of a chain, so one of
    // these four reasons is enough.
    EXPECT_TRUE(Has(out.rejectReasons, "chain_deviation") || Has(out.rejectReasons, "deviation") ||
                Has(out.rejectReasons, "chain_reassembled_shape_pending") ||
                Has(out.rejectReasons, "chain_shape_pending"))
        << out.run.log;
}

TEST(ImpostorScene, AircraftIsRejectedForLastingLongerThanTheHold) {
    for (double speed : {40.0, 80.0}) {
        SCOPED_TRACE(speed);
        SkyScene scene(Sky(9));
        AircraftSpec a;
        a.start = 1.1;
        a.x0 = 40;
        a.y0 = 60;
        a.duration = 4;
        a.speed = speed;
        scene.aircraft.push_back(a);
        // 110 frames are 4.4 s, so the stream ends with the aircraft still flying. It has been
        // visible for 3.3 s by then, well past the 2 s DurationLimit of SceneOptions.
        const Outcome out = RunScene(scene, 110);
        EXPECT_TRUE(out.run.meteors.empty());
        EXPECT_TRUE(Has(out.rejectReasons, "chain_duration_pending")) << out.run.log;
    }
}

TEST(ImpostorScene, SatelliteIsRejectedForLastingLongerThanTheHold) {
    SkyScene scene(Sky(10));
    SatelliteSpec s;
    s.start = 1.1;
    s.x0 = 30;
    s.y0 = 150;
    s.angleDeg = -10;
    s.duration = 4;
    // Over the 3.3 s that are played this covers about 200 pixels, so it moves plainly enough to
    // be tracked and has to fail on duration alone.
    s.speed = 60;
    scene.satellites.push_back(s);
    const Outcome out = RunScene(scene, 110);
    EXPECT_TRUE(out.run.meteors.empty());
    EXPECT_TRUE(Has(out.rejectReasons, "chain_duration_pending")) << out.run.log;
}

TEST(ImpostorScene, SlowSatelliteIsNeverTrackedAsMoving) {
    SkyScene scene(Sky(10));
    SatelliteSpec s;
    s.start = 1.1;
    s.x0 = 30;
    s.y0 = 150;
    s.duration = 4;
    // At 25 fps this is about a third of a pixel per frame, some 26 pixels over the whole run.
    // Reject rows are allowed here; what may not appear is a row with another decision.
    s.speed = 8;
    scene.satellites.push_back(s);
    const Outcome out = RunScene(scene, 110);
    EXPECT_TRUE(out.run.meteors.empty());
    EXPECT_TRUE(out.acceptReasons.empty());
}

TEST(ImpostorScene, FlashIsRejectedAsStandingStill) {
    SkyScene scene(Sky(11));
    scene.flashes.push_back({1.5, 0.08, 90.0});
    const Outcome out = RunScene(scene, 40);
    EXPECT_TRUE(out.run.meteors.empty());
    // Without at least one reject row the loop below would check nothing and pass.
    ASSERT_FALSE(out.rejectReasons.empty()) << out.run.log;
    for (const auto& w : out.rejectReasons) EXPECT_TRUE(w == "speed" || w == "length") << w;
}

TEST(ImpostorScene, HotPixelAndDriftingCloudGiveNoMeteor) {
    SkyScene scene(Sky(12));
    scene.hotPixels.push_back({150, 100, 200.0, 3.0});
    scene.hotPixels.push_back({40, 200, 250.0, 6.0});
    scene.clouds.push_back({60, 100, 6.0, 0.0, 50.0, 30.0});
    const Outcome out = RunScene(scene, 100);
    EXPECT_TRUE(out.run.meteors.empty());
    // Stricter than the meteor list: a candidate that was accepted at some stage and dropped later
    // would still show up here.
    EXPECT_TRUE(out.acceptReasons.empty());
}

TEST(ImpostorScene, MeteorIsStillFoundBesideTheImpostors) {
    SkyScene scene(Sky(13));
    scene.hotPixels.push_back({150, 100, 200.0, 3.0});
    scene.clouds.push_back({250, 180, 6.0, 0.0, 50.0, 30.0});
    MeteorSpec m;
    m.start = 1.4;
    m.x0 = 40;
    m.y0 = 40;
    m.angleDeg = 15;
    scene.meteors.push_back(m);
    const Outcome out = RunScene(scene, 60);
    // Exactly one event also means that neither the hot pixel nor the cloud added one of its own.
    ASSERT_EQ(out.run.meteors.size(), 1u) << out.run.log;
    EXPECT_NEAR(out.run.meteors.front()->eventTime, m.start, kTimeTolerance);
}

}  // namespace
