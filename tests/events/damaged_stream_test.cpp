// A live H.264 stream whose transport packets are damaged or lost, as on a
// poor Wi-Fi link: a few damaged packets must not blind the camera. The same
// night of meteors is served over loopback HTTP clean and at three damage
// levels, one after another, each read by the real cam_avstream plug-in through
// a camera with the station's defaults; what each camera queues is sorted
// by where it lies.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"
#include "tests/capture/capture_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using namespace sky_scene;

// Named: the test programs are built as one unit with the aircraft test.
namespace damaged_stream {
namespace {

constexpr int kFps = 25;
constexpr int kW = 480, kH = 270;
// One meteor in each cell of a 4 x 4 grid, one every 1.2 s: where an event
// lies says which meteor it is. The grid leaves out the bottom of the
// picture, where the detector does not look.
constexpr int kColumns = 4, kRows = 4;
constexpr int kCellW = kW / kColumns, kCellH = 52;
constexpr int kMeteors = kColumns * kRows;
constexpr double kFirstMeteor = 3.0, kMeteorEvery = 1.2;
constexpr int kFrames = static_cast<int>((kFirstMeteor + kMeteors * kMeteorEvery + 1.0) * kFps);

SkyScene Night() {
    SkyConfig sky;
    sky.width = kW;
    sky.height = kH;
    sky.fps = kFps;
    sky.seed = 11;
    SkyScene scene(sky);
    for (int i = 0; i < kMeteors; ++i) {
        MeteorSpec m;
        // Scene time starts at 1 s.
        m.start = 1.0 + kFirstMeteor + i * kMeteorEvery;
        m.duration = 0.6;
        m.speed = 250;
        // Cells in a scattered order, so that no meteor seems to go on
        // from where the one before it ended.
        const int cell = i * 7 % kMeteors;
        m.angleDeg = cell % 2 ? 10 : -10;
        m.x0 = (cell % kColumns) * kCellW + 12;
        m.y0 = (cell / kColumns) * kCellH + (cell % 2 ? 13 : kCellH - 13);
        scene.meteors.push_back(m);
    }
    return scene;
}

enum class Damage {
    kFlipped,  // bits flipped in the payload: the packets arrive, with wrong contents
    kLost,     // the packets never arrive, as on Wi-Fi or RTP over UDP
};

// Damages `share` of all 188-byte transport packets that carry payload.
void DamagePackets(const fs::path& from, const fs::path& to, double share, uint32_t seed, Damage how) {
    std::ifstream in(from, std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out;
    out.reserve(ts.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0, 1);
    size_t damaged = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = ts.data() + at;
        ASSERT_EQ(p[0], 0x47) << "not a transport stream";
        size_t payload = 4;
        if (p[3] & 0x20) payload += 1 + p[4];
        const bool hit = pick(rng) < share && (p[3] & 0x10) && payload < 188;
        if (hit) ++damaged;
        if (hit && how == Damage::kFlipped) {
            std::uniform_int_distribution<size_t> where(payload, 187);
            for (int i = 0; i < 8; ++i) p[where(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (!hit || how == Damage::kFlipped) out.insert(out.end(), p, p + 188);
    }
    ASSERT_GT(damaged, 0u);
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

struct Tally {
    int meteors = 0;       // scene meteors queued at least once
    int repeats = 0;       // further events along a meteor's path: pieces of it
    int false_events = 0;  // events along no meteor's path
    std::string rows;      // every event, for a failure's message
};

double DistanceToSegment(double px, double py, const MeteorSpec& m) {
    const double ax = m.x0, ay = m.y0;
    const double vx = std::cos(m.angleDeg * M_PI / 180) * m.Length();
    const double vy = std::sin(m.angleDeg * M_PI / 180) * m.Length();
    const double k = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - (ax + k * vx), py - (ay + k * vy));
}

// An event belongs to the meteor whose path both of its ends lie beside.
Tally TallyOf(const std::vector<MeteorPtr>& events, const SkyScene& scene) {
    Tally tally;
    std::vector<bool> found(scene.meteors.size(), false);
    for (const MeteorPtr& m : events) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d,%d)-(%d,%d) %.2f s", m->beginX, m->beginY, m->endX, m->endY,
                      m->duration);
        tally.rows += line;
        size_t which = scene.meteors.size();
        for (size_t i = 0; i < scene.meteors.size() && which == scene.meteors.size(); ++i) {
            const MeteorSpec& spec = scene.meteors[i];
            const double near = 10;
            if (DistanceToSegment(m->beginX, m->beginY, spec) < near &&
                DistanceToSegment(m->endX, m->endY, spec) < near)
                which = i;
        }
        if (which == scene.meteors.size()) {
            ++tally.false_events;
        } else if (found[which]) {
            ++tally.repeats;
        } else {
            found[which] = true;
            ++tally.meteors;
        }
    }
    return tally;
}

// Serves each video at its own pace to a camera of its own, all at once,
// until every stream has ended; returns what each camera queued and gives
// the address each was served at.
std::vector<std::vector<MeteorPtr>> CaptureAll(const std::vector<fs::path>& videos, const CameraPluginEntry* entry,
                                               std::vector<std::string>& urls) {
    std::vector<std::unique_ptr<HttpStreamServer>> servers;
    std::vector<std::unique_ptr<MeteorQueue>> queues;
    std::vector<std::unique_ptr<CamPlugin>> cams;
    for (size_t i = 0; i < videos.size(); ++i) {
        servers.push_back(std::make_unique<HttpStreamServer>(videos[i], FreeLoopbackPort(), false));
        EXPECT_TRUE(servers.back()->Start());
        queues.push_back(std::make_unique<MeteorQueue>());
        CameraConfig camera;
        camera.id = static_cast<int32_t>(i + 1);
        camera.name = "Damaged" + std::to_string(i);
        camera.type = "LIBAV";
        camera.device = servers.back()->Url();
        urls.push_back(camera.device);
        camera.fps = kFps;
        camera.daytimeDetect = true;
        cams.push_back(std::make_unique<CamPlugin>(camera, queues.back().get(), StationCfg{}, entry, nullptr));
        EXPECT_TRUE(cams.back()->Start());
    }
    std::vector<bool> seen(cams.size(), false);
    std::vector<std::vector<MeteorPtr>> events(cams.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFrames / kFps + 30);
    for (;;) {
        bool ended = true;
        for (size_t i = 0; i < cams.size(); ++i) {
            if (cams[i]->TakePreview()) seen[i] = true;
            ended = ended && seen[i] && cams[i]->FrameStalled(SteadyNowNs());
            // As the meteor worker would: a full queue drops meteors.
            DrainQueue(*queues[i], &events[i]);
        }
        if (ended || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (size_t i = 0; i < cams.size(); ++i) {
        cams[i]->Stop(false);
        EXPECT_TRUE(seen[i]) << "no frame from " << videos[i];
        DrainQueue(*queues[i], &events[i]);
    }
    return events;
}

// Lines of the camera's log about withheld pictures of the stream at `url`.
std::vector<std::string> WithheldLines(const LogCapture& log, const std::string& url) {
    std::vector<std::string> lines;
    for (const std::string& line : log.Lines())
        if (line.find("[cam_avstream] withheld ") != std::string::npos &&
            line.find(" of " + url + " ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

struct Level {
    double share;  // of transport packets
    int lost;      // meteors it may lose against the clean stream
    int extra;     // events along no meteor's path it may add to the clean stream's
};

// Serves the clean night and then each damage level, one stream at a time
// (the detector has to keep up with each, which a loaded machine does for
// one stream, not always for several), and holds each level to its limits.
// The withheld pictures are logged with a count, at most once per 10 s of
// stream (and once at its end).
void PlayDamageLevels(Damage how, const std::vector<Level>& levels) {
    LogCapture log(spdlog::level::info);
    TempDir dir;
    PluginManager plugins;
    LoadLibavPlugins(plugins);
    const CameraPluginEntry* entry = FindPluginEntry(plugins.camera, "LIBAV");
    ASSERT_NE(entry, nullptr);
    const fs::path clean = dir / "clean.ts";
    VideoSettings settings;
    settings.encoder = "libx264";
    settings.bitRate = 2000000;
    WriteSceneVideo(Night(), kFrames, clean, settings);
    std::vector<fs::path> videos = {clean};
    for (size_t i = 0; i < levels.size(); ++i) {
        videos.push_back(dir / ("damaged" + std::to_string(i) + ".ts"));
        DamagePackets(clean, videos.back(), levels[i].share, static_cast<uint32_t>(7 + i), how);
    }
    std::vector<std::string> urls;
    std::vector<std::vector<MeteorPtr>> events;
    for (const fs::path& video : videos) events.push_back(CaptureAll({video}, entry, urls).front());
    const SkyScene night = Night();
    const Tally base = TallyOf(events[0], night);
    std::printf("damage 0%%: meteors %d of %d, repeats %d, false events %d\n", base.meteors, kMeteors, base.repeats,
                base.false_events);
    EXPECT_GE(base.meteors, kMeteors - 1) << "the clean stream itself loses meteors" << base.rows;
    for (size_t i = 0; i < levels.size(); ++i) {
        const Tally t = TallyOf(events[i + 1], night);
        std::printf("damage %.2f%%: meteors %d of %d, repeats %d, false events %d\n", levels[i].share * 100, t.meteors,
                    kMeteors, t.repeats, t.false_events);
        EXPECT_GE(t.meteors, base.meteors - levels[i].lost) << "damage " << levels[i].share * 100 << " %" << t.rows;
        EXPECT_LE(t.false_events, base.false_events + levels[i].extra)
            << "damage " << levels[i].share * 100 << " %" << t.rows;
    }
    EXPECT_TRUE(WithheldLines(log, urls[0]).empty()) << "the clean stream withheld pictures";
    const size_t mostLines = kFrames / kFps / 10 + 2;
    for (size_t i = 1; i < urls.size(); ++i) {
        const std::vector<std::string> lines = WithheldLines(log, urls[i]);
        EXPECT_GE(lines.size(), 1u) << "damage " << levels[i - 1].share * 100 << " %: no line says what was withheld";
        EXPECT_LE(lines.size(), mostLines)
            << "damage " << levels[i - 1].share * 100 << " %: the lines are not rate-limited";
        long long withheld = 0;
        for (const std::string& line : lines) {
            const size_t at = line.find("withheld ") + 9;
            withheld += std::atoll(line.c_str() + at);
        }
        EXPECT_GT(withheld, 0) << "damage " << levels[i - 1].share * 100 << " %";
    }
}

// 0.05 % and 0.2 % lose at most one meteor and save nothing the clean
// stream does not save; 0.5 % loses fewer than half, and damage that
// decodes without any error still makes a few events along no meteor's
// path there.
TEST(DamagedStream, LittleDamageLosesFewMeteorsAndSaysWhatItWithheld) {
    PlayDamageLevels(Damage::kFlipped, {{0.0005, 1, 0}, {0.002, 1, 0}, {0.005, (kMeteors - 1) / 2, 4}});
}

// Packets lost on the way, as on Wi-Fi or RTP over UDP: 0.05 % loses at
// most one meteor and saves nothing else. The decoder does not notice every
// lost piece, so from 0.2 % on a picture that comes out unmarked can still
// make one event along no meteor's path; 0.5 % loses fewer than half.
TEST(DamagedStream, LostPacketsLoseFewMeteors) {
    PlayDamageLevels(Damage::kLost, {{0.0005, 1, 0}, {0.002, 1, 1}, {0.005, (kMeteors - 1) / 2, 1}});
}

}  // namespace
}  // namespace damaged_stream
