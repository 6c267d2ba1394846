// A live H.264 stream whose transport packets are damaged or lost, as on a
// poor Wi-Fi link: a few damaged packets must not blind the camera. The same
// night of meteors is served over loopback HTTP clean and at three damage
// levels, one after another, each read by the real cam_avstream plug-in through
// a camera with the station's defaults; what each camera queues is sorted
// by where it lies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"
#include "tests/capture/capture_support.h"
#include "tests/events/damaged_night.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using namespace sky_scene;

// Named: the test programs are built as one unit with the aircraft test.
namespace damaged_stream {
namespace {

// Declared here, so that they hide the aircraft test's names of the same
// spelling in the unit the two are built as.
using damaged_night::Damage;
using damaged_night::DamagePackets;
using damaged_night::kFps;
using damaged_night::kFrames;
using damaged_night::kMeteors;
using damaged_night::Night;
using damaged_night::Tally;
using damaged_night::TallyOf;
using damaged_night::WriteNight;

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
    WriteNight(clean);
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
// stream does not save: the damage the decoder leaves unflagged beside what
// it flags is not taken for meteors. 0.5 % loses fewer than half and saves
// one such event at most, as a track of three pictures beside damage is
// kept (a short meteor shows in no more).
TEST(DamagedStream, LittleDamageLosesFewMeteorsAndSaysWhatItWithheld) {
    PlayDamageLevels(Damage::kFlipped, {{0.0005, 1, 0}, {0.002, 1, 0}, {0.005, (kMeteors - 1) / 2, 1}});
}

// Packets lost on the way, as on Wi-Fi or RTP over UDP: the same limits.
TEST(DamagedStream, LostPacketsLoseFewMeteors) {
    PlayDamageLevels(Damage::kLost, {{0.0005, 1, 0}, {0.002, 1, 0}, {0.005, (kMeteors - 1) / 2, 1}});
}

}  // namespace
}  // namespace damaged_stream
