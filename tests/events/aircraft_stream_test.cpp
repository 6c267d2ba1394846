// A blinking aircraft crossing the field for 20 s, a bright meteor starting
// 70 px from its track while it is in view, and an insect wandering below:
// each scene is served over loopback HTTP at its own pace, read by the real
// cam_avstream plug-in through the camera, its detection thread and the
// built-in detector with a camera's default settings, and saved by the real
// saver. What was stored is sorted by where it lies.
//
// VT_AIRCRAFT_SEEDS=1-20 runs the sweep below over those seeds and prints
// what was saved for each; with VT_AIRCRAFT_CROSSING=1 each meteor crosses
// the aircraft's track close to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"
#include "events/meteor_save_context.h"
#include "events/meteor_saver.h"
#include "records/app_config.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/scene_video.h"
#include "tests/support/slow_build.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using namespace sky_scene;
using Simd::Motion::Detector::Meteor;

namespace {

constexpr int kW = 640, kH = 360;
constexpr double kTrackY = 180;
constexpr int kFrames = 25 * 23;  // the aircraft is in view from 1.5 s to 21.5 s
constexpr double kPi = 3.14159265358979323846;

struct AircraftNight {
    uint32_t seed = 0;
    MeteorSpec meteor;
    InsectSpec insect;
};

// The meteor starts 70 px above the track, beside where the aircraft is at
// that moment, and flies 300 px sideways and up, away from the track; the
// insect wanders for 3 s below it, above the bottom margin.
AircraftNight NightOf(uint32_t seed) {
    std::mt19937 rng(seed * 7919u + 17u);
    std::uniform_real_distribution<double> u(0, 1);
    AircraftNight n;
    n.seed = seed;
    MeteorSpec& m = n.meteor;
    m.start = 3.0 + 16.0 * u(rng);
    m.duration = 0.5;
    m.speed = 600;
    const double aircraftX = 32 * (m.start - 1.5);
    m.x0 = std::clamp(aircraftX + 70 * u(rng), 40.0, kW - 40.0);
    m.y0 = kTrackY - 70;
    const double rise = 5 + 15 * u(rng);
    const bool right = m.x0 < kW / 2.0;
    m.angleDeg = right ? -rise : -180 + rise;
    InsectSpec& in = n.insect;
    in.start = 2.0 + 15.0 * u(rng);
    in.duration = 3.0;
    in.x0 = 120 + 400 * u(rng);
    in.y0 = 230 + 15 * u(rng);
    in.angleDeg = (u(rng) < 0.5 ? 0 : 180) + 60 * (u(rng) - 0.5);
    in.speed = 25 + 25 * u(rng);
    in.turnDegPerS = (u(rng) < 0.5 ? -1 : 1) * (30 + 50 * u(rng));
    in.wobble = 3 + 7 * u(rng);
    in.wobbleHz = 1 + 2 * u(rng);
    in.brightness = 60 + 100 * u(rng);
    return n;
}

AircraftSpec TheAircraft() {
    AircraftSpec a;
    a.start = 1.5;
    a.y0 = kTrackY;
    a.duration = 20;
    a.speed = 32;
    return a;
}

// The meteor crosses the track instead, within 20 px of the aircraft
// (VT_AIRCRAFT_CROSSING=1 for the sweep).
void CrossTheTrack(AircraftNight& n) {
    std::mt19937 rng(n.seed * 104729u + 3u);
    std::uniform_real_distribution<double> u(0, 1);
    const double angle = (u(rng) < 0.5 ? 90 : -90) + 60 * (u(rng) - 0.5);
    n.meteor = MeteorCrossing(TheAircraft(), 3.0 + 15.0 * u(rng), 40 * (u(rng) - 0.5), angle);
}

SkyScene SceneOf(const AircraftNight& n) {
    SkyConfig sky;
    sky.width = kW;
    sky.height = kH;
    sky.seed = n.seed;
    SkyScene scene(sky);
    scene.aircraft.push_back(TheAircraft());
    scene.meteors.push_back(n.meteor);
    scene.insects.push_back(n.insect);
    return scene;
}

double DistanceToSegment(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
    const double k = len2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + k * vx), py - (ay + k * vy));
}

enum class Kind { Meteor, Aircraft, Insect, Other };

// An event belongs to what both of its ends lie beside: the meteor's path,
// the insect's or the aircraft's track.
Kind KindOf(const Meteor& saved, const AircraftNight& n) {
    const MeteorSpec& m = n.meteor;
    const double ex = m.x0 + std::cos(m.angleDeg * kPi / 180) * m.Length();
    const double ey = m.y0 + std::sin(m.angleDeg * kPi / 180) * m.Length();
    const double bx = saved.beginX, by = saved.beginY, fx = saved.endX, fy = saved.endY;
    const double near = 25;
    if (DistanceToSegment(bx, by, m.x0, m.y0, ex, ey) < near && DistanceToSegment(fx, fy, m.x0, m.y0, ex, ey) < near)
        return Kind::Meteor;
    bool beginsNear = false, endsNear = false;
    const InsectSpec& in = n.insect;
    for (double t = in.start; t <= in.start + in.duration; t += 0.01) {
        double x, y;
        InsectAt(in, t, x, y);
        beginsNear = beginsNear || std::hypot(bx - x, by - y) < near;
        endsNear = endsNear || std::hypot(fx - x, fy - y) < near;
    }
    if (beginsNear && endsNear) return Kind::Insect;
    const bool aircraftNear = std::abs(by - kTrackY) < near && std::abs(fy - kTrackY) < near;
    return aircraftNear ? Kind::Aircraft : Kind::Other;
}

struct Tally {
    int meteors = 0, aircraft = 0, insects = 0, other = 0;
    std::string rows;  // what was saved, for a failure's message
};

// One camera per night, each on its own served stream, all at once; run
// until every stream has ended, then stopped so nothing stays held.
void CaptureNights(const std::vector<AircraftNight>& nights, const CameraPluginEntry* entry, const TempDir& dir,
                   MeteorQueue& queue) {
    std::vector<std::unique_ptr<HttpStreamServer>> servers;
    std::vector<std::unique_ptr<CamPlugin>> cams;
    VideoSettings settings;
    settings.encoder = "mpeg2video";
    settings.bitRate = 8000000;
    for (const AircraftNight& n : nights) {
        const std::string video = dir / ("night" + std::to_string(n.seed) + ".ts");
        WriteSceneVideo(SceneOf(n), kFrames, video, settings);
        servers.push_back(std::make_unique<HttpStreamServer>(video, FreeLoopbackPort(), false));
    }
    for (size_t i = 0; i < nights.size(); ++i) {
        ASSERT_TRUE(servers[i]->Start());
        CameraConfig camera;  // the station's defaults
        camera.id = static_cast<int32_t>(nights[i].seed);
        camera.name = "Sky" + std::to_string(nights[i].seed);
        camera.type = "LIBAV";
        camera.device = servers[i]->Url();
        camera.fps = 25;
        camera.daytimeDetect = true;
        cams.push_back(std::make_unique<CamPlugin>(camera, &queue, StationCfg{}, entry, nullptr));
        ASSERT_TRUE(cams.back()->Start());
    }
    std::vector<bool> seen(cams.size(), false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFrames / 25 + 30);
    for (;;) {
        bool ended = true;
        for (size_t i = 0; i < cams.size(); ++i) {
            if (cams[i]->TakePreview()) seen[i] = true;
            ended = ended && seen[i] && cams[i]->FrameStalled(SteadyNowNs());
        }
        if (ended || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& cam : cams) cam->Stop(false);
    for (size_t i = 0; i < cams.size(); ++i) EXPECT_TRUE(seen[i]) << "no frame from night " << nights[i].seed;
}

std::vector<Tally> RunNights(const std::vector<AircraftNight>& nights) {
    TempDir dir;
    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "LIBAV");
    EXPECT_NE(entry, nullptr);
    if (!entry) return {};
    MeteorQueue queue;
    // One stream at a time: the detector has to keep up with each, which a
    // loaded machine does for one stream, not always for several.
    for (const AircraftNight& night : nights) CaptureNights({night}, entry, dir, queue);

    AppConfig config;
    config.data = dir / "data";
    config.detConf = -1.0f;
    DataBase db(dir / "vt.db");
    std::mutex db_mutex, ui_mutex;
    LatestMeteorList latest;
    MeteorSaveContext context;
    context.database = &db;
    context.db_mutex = &db_mutex;
    context.ui_mutex = &ui_mutex;
    context.latest = &latest;
    context.app_config = &config;
    SaveQueuedMeteors(queue, context);

    std::vector<Tally> tallies(nights.size());
    for (const Meteor& row : db.Storage().GetAll(MeteorTable())) {
        for (size_t i = 0; i < nights.size(); ++i) {
            if (row.camid != static_cast<int32_t>(nights[i].seed)) continue;
            Tally& t = tallies[i];
            switch (KindOf(row, nights[i])) {
                case Kind::Meteor:
                    ++t.meteors;
                    break;
                case Kind::Aircraft:
                    ++t.aircraft;
                    break;
                case Kind::Insect:
                    ++t.insects;
                    break;
                case Kind::Other:
                    ++t.other;
                    break;
            }
            char line[160];
            std::snprintf(line, sizeof line, "  (%d,%d)->(%d,%d) %.2f s, %.0f px/s\n", row.beginX, row.beginY, row.endX,
                          row.endY, row.duration, row.speed);
            t.rows += line;
        }
    }
    return tallies;
}

std::string Describe(const AircraftNight& n) {
    char text[200];
    std::snprintf(
        text, sizeof text, "seed %u: meteor at %.2f s from (%.0f,%.0f) at %.0f deg; insect at %.2f s (%.0f,%.0f)",
        n.seed, n.meteor.start, n.meteor.x0, n.meteor.y0, n.meteor.angleDeg, n.insect.start, n.insect.x0, n.insect.y0);
    return text;
}

// Nights whose meteor was lost while it stayed in the aircraft's chain: it is
// stored once, the aircraft never; the insect at most once (the detector may
// let a fragment of it through when its held candidates fill their cap).
// The stream's first frames come in a burst: the aircraft's entry at the
// frame's left edge is seen in frames milliseconds apart. On night 7 the
// aircraft's chain holds a second, nearly still piece beside it, and its
// last piece was let out on its own when the two made the chain look fast.
TEST(AircraftStream, MeteorBesideAnAircraftIsSavedOnceAndTheAircraftIsNot) {
    if (!kKeepsUpWithRealTime) GTEST_SKIP() << "the stream plays in real time and this build cannot keep up";
    std::vector<AircraftNight> nights;
    for (uint32_t seed : {2u, 13u, 18u, 7u}) nights.push_back(NightOf(seed));
    const std::vector<Tally> tallies = RunNights(nights);
    ASSERT_EQ(tallies.size(), nights.size());
    for (size_t i = 0; i < nights.size(); ++i) {
        SCOPED_TRACE(Describe(nights[i]) + "\n" + tallies[i].rows);
        EXPECT_EQ(tallies[i].meteors, 1);
        EXPECT_EQ(tallies[i].aircraft, 0);
        EXPECT_LE(tallies[i].insects, 1);
        EXPECT_EQ(tallies[i].other, 0);
    }
}

// A measurement for a person to run: what each night stored, and the sums.
TEST(AircraftStream, Sweep) {
    const char* range = std::getenv("VT_AIRCRAFT_SEEDS");
    unsigned first = 0, last = 0;
    if (!range || std::sscanf(range, "%u-%u", &first, &last) != 2 || first == 0 || last < first)
        GTEST_SKIP() << "set VT_AIRCRAFT_SEEDS=first-last";
    constexpr unsigned kAtOnce = 4;
    int meteorNights = 0, meteors = 0, aircraft = 0, insects = 0, other = 0;
    for (unsigned from = first; from <= last; from += kAtOnce) {
        std::vector<AircraftNight> nights;
        for (unsigned seed = from; seed <= std::min(last, from + kAtOnce - 1); ++seed) {
            nights.push_back(NightOf(seed));
            if (std::getenv("VT_AIRCRAFT_CROSSING")) CrossTheTrack(nights.back());
        }
        const std::vector<Tally> tallies = RunNights(nights);
        for (size_t i = 0; i < tallies.size(); ++i) {
            const Tally& t = tallies[i];
            std::printf("%s\n  saved: meteor %d, aircraft %d, insect %d, other %d\n%s", Describe(nights[i]).c_str(),
                        t.meteors, t.aircraft, t.insects, t.other, t.rows.c_str());
            meteorNights += t.meteors > 0 ? 1 : 0;
            meteors += t.meteors;
            aircraft += t.aircraft;
            insects += t.insects;
            other += t.other;
        }
    }
    std::printf("nights %u: meteor saved in %d (%d rows), aircraft rows %d, insect rows %d, other rows %d\n",
                last - first + 1, meteorNights, meteors, aircraft, insects, other);
}

}  // namespace
