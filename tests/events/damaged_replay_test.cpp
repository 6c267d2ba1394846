// The damaged night replayed from files through the libav camera's own
// decoder and damage gate into a camera with the station's defaults, on the
// stream's own time and as fast as the machine goes: many damaged nights in
// the time one live stream takes, so that what damage costs is measured over
// many draws of it, not one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/cam_plugin.h"
#include "plugins/cam_avstream/libav_camera.h"
#include "tests/capture/cam_test_view.h"
#include "tests/capture/capture_support.h"
#include "tests/events/damaged_night.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using namespace damaged_night;

namespace {

double replay_now = 0.0;
double ReplayClock() {
    return replay_now;
}

// What a camera with the station's defaults queues from `video`, each
// picture at its place in the stream (the n-th decoded picture n frame
// periods in), as a live camera would deliver it.
std::vector<MeteorPtr> Replay(const fs::path& video, const CameraPluginEntry* entry) {
    MeteorQueue queue;
    CameraConfig config;
    config.id = 1;
    config.name = "Replay";
    config.type = "LIBAV";
    config.device = video.string();
    config.fps = kFps;
    config.daytimeDetect = true;
    CamPlugin cam(config, &queue, StationCfg{}, entry, nullptr);
    CamTestView::SetClock(cam, ReplayClock);
    CamTestView::SetRunning(cam, true);
    std::vector<MeteorPtr> events;
    const auto take = [&] {
        std::shared_ptr<FrameBundle> frame;
        while (CamTestView::TakeQueuedFrame(cam, frame)) CamTestView::ProcessFrame(cam, std::move(frame), replay_now);
        const size_t had = events.size();
        DrainQueue(queue, &events);
        // The saver would let go of the pictures; the pools want them back.
        for (size_t i = had; i < events.size(); ++i) events[i]->frames.clear();
    };
    LibavCamera camera;
    EXPECT_TRUE(OpenCameraSource(camera, video.c_str(), 0, 0, kFps)) << video;
    if (!camera.input) return events;
    int64_t pictures = 0;
    const PictureSink deliver = [&](DecodeWork& w) {
        // The gate's clock runs on the stream's time too.
        const int64_t stream_us = pictures * 1000000 / kFps;
        replay_now = 1000.0 + double(pictures++) / kFps;
        if (!GateLivePicture(camera, w, stream_us)) return;
        const int32_t format = w.format == AV_PIX_FMT_GRAY8 ? FRAME_FORMAT_GRAY8 : FRAME_FORMAT_BGR24;
        CamTestView::DeliverFrame(cam, w.buffer, w.stride, w.width, w.height, format, replay_now, camera.damage.resumed,
                                  camera.damage.unsettled);
        take();
    };
    DecodeWork work;
    while (av_read_frame(camera.input, work.packet) >= 0) {
        if (work.packet->stream_index == camera.video_stream) DecodeCameraPacket(camera, work.packet, work, deliver);
        av_packet_unref(work.packet);
    }
    DecodeCameraPacket(camera, nullptr, work, deliver);
    CloseCameraInput(camera);
    CamTestView::EndStream(cam);
    take();
    return events;
}

struct LevelSum {
    int nights = 0, meteors = 0, false_events = 0, worst_meteors = kMeteors, worst_false = 0;
};

// The clean night and the LIBAV plug-in the cameras are made with.
struct ReplayRig {
    explicit ReplayRig(sky_scene::SkyScene scene = Night()) : night(std::move(scene)) {
        WriteNight(clean, night);
        LoadLibavPlugins(plugins);
        entry = FindPluginEntry(plugins.camera, "LIBAV");
        EXPECT_NE(entry, nullptr);
    }
    Tally Clean() const { return TallyOf(Replay(clean, entry), night); }
    // The night damaged by each seed from `first` to `last` in turn.
    LevelSum Level(Damage how, double share, uint32_t first, uint32_t last) const {
        LevelSum sum;
        for (uint32_t seed = first; seed <= last; ++seed) {
            const fs::path video = dir / ("damaged" + std::to_string(seed) + ".ts");
            DamagePackets(clean, video, share, seed, how);
            const Tally t = TallyOf(Replay(video, entry), night);
            ++sum.nights;
            sum.meteors += t.meteors;
            sum.false_events += t.false_events;
            sum.worst_meteors = std::min(sum.worst_meteors, t.meteors);
            sum.worst_false = std::max(sum.worst_false, t.false_events);
        }
        return sum;
    }

    const sky_scene::SkyScene night;
    TempDir dir;
    const fs::path clean = dir / "clean.ts";
    PluginManager plugins;
    const CameraPluginEntry* entry = nullptr;
};

}  // namespace

// Ten draws of damage to 0.2 % of the packets, bits flipped and packets
// lost. Damage the decoder does not flag still flickers in the pictures
// around what it flags, and pictures decoded validly from wrong data come
// out unflagged after a clean key picture; it once made about two events a
// night along no meteor's path, and once it took a meteor's motion chain,
// the meteor was lost with it. Now a night keeps the clean stream's
// meteors less one on average. Where the detector carried a meteor's track
// on into blocks of damage beside it, so that one end lay off the meteor's
// path, the track is cut back to the meteor. One of the twenty nights still
// saves a false event: a block that stood for two pictures, joined to
// damage across the whole picture after it.
// A track of three pictures beside damage is kept, as a short meteor's is
// (ShortMeteorsOnAStreamDamagedEverySecondAreKept), unless what it changed
// steps at the coding blocks' edges or stays after it.
TEST(DamagedReplay, TenDrawsOfDamageKeepTheMeteorsAndMakeFewFalseEvents) {
    const ReplayRig rig;
    ASSERT_NE(rig.entry, nullptr);
    const Tally base = rig.Clean();
    ASSERT_EQ(base.meteors, kMeteors);
    ASSERT_EQ(base.false_events, 0);
    int false_events = 0;
    for (Damage how : {Damage::kFlipped, Damage::kLost}) {
        SCOPED_TRACE(how == Damage::kFlipped ? "bits flipped" : "packets lost");
        const LevelSum s = rig.Level(how, 0.002, 100, 109);
        false_events += s.false_events;
        EXPECT_GE(s.meteors, (kMeteors - 1) * s.nights);
    }
    EXPECT_LE(false_events, 1);
}

// Meteors of three or four pictures, 30 px long, on a stream damaged about
// once a second and about every quarter second. On such a link every track
// lies beside damage, and a short meteor moves as little between its
// pictures as a block of damage that drifts; taking every track under 20 px
// beside damage for it once kept fewer than half of these meteors. Damage
// that flickers between two pictures is still taken for it. After withheld
// pictures the detector once showed what had moved just before them again,
// standing where it was: a short meteor cut by them seemed to stand still,
// as damage does, and was taken for it (9.3 and 9.5 a night at 0.2 %).
// At 0.2 % one of the ten nights still saves a short track of damage, and
// one meteor of the ten nights is taken for the damage as a short track
// whose change stays after it (9.9 a night; 10 before that rule).
TEST(DamagedReplay, ShortMeteorsOnAStreamDamagedEverySecondAreKept) {
    const ReplayRig rig(ShortNight());
    ASSERT_NE(rig.entry, nullptr);
    const Tally base = rig.Clean();
    ASSERT_EQ(base.meteors, kMeteors);
    ASSERT_EQ(base.false_events, 0);
    const struct {
        double share;
        double meteors;    // a night, on average
        int false_events;  // at most, over the ten nights
    } levels[] = {{0.0005, 13.0, 0}, {0.002, 9.9, 1}};
    for (Damage how : {Damage::kFlipped, Damage::kLost})
        for (const auto& level : levels) {
            SCOPED_TRACE(testing::Message() << (how == Damage::kFlipped ? "bits flipped" : "packets lost") << ", "
                                            << level.share * 100 << " %");
            const LevelSum s = rig.Level(how, level.share, 100, 109);
            EXPECT_GE(s.meteors, level.meteors * s.nights);
            EXPECT_LE(s.false_events, level.false_events);
        }
}

// Draws of damage that each once saved a piece of it (all but the last four
// on the stream written before its encoder was held to write the same on
// every machine, as a draw now strikes the same bytes). In most of those of
// lost packets, only the demuxer saw the gap: the decoder made
// whole-looking pictures from what was left, and a block of them flickered
// into a short track. Those pictures now go on marked, and a short track
// beside them is taken for the damage. In one, blocks switched on and off
// at three places in the stream's first pictures, standing a few pictures
// at each. In the next four, a short track moved at a meteor's pace, narrow
// and seen in each picture, but changed in whole coding blocks from the
// picture before, as blocks decoded from wrong data do. In the two after,
// bits changed into other valid codes left a short track that the decoder
// never flagged, 3.7 and 2.2 s after the nearest picture it did flag. In the
// two after, the detector carried a meteor's track on into damage beside it:
// into blocks wider across its way than its streak, and back from its start
// across withheld pictures to a piece off its line. In the last two, a short
// track left what it changed behind it, as blocks decoded from wrong data
// do until the next key picture.
TEST(DamagedReplay, DrawsThatOnceSavedDamageMakeNoFalseEvents) {
    const ReplayRig rig;
    ASSERT_NE(rig.entry, nullptr);
    const struct {
        const char* level;
        Damage how;
        double share;
        uint32_t seed;
    } draws[] = {{"0.05 % lost", Damage::kLost, 0.0005, 122},        {"0.05 % lost", Damage::kLost, 0.0005, 265},
                 {"0.05 % lost", Damage::kLost, 0.0005, 276},        {"0.2 % lost", Damage::kLost, 0.002, 202},
                 {"0.2 % lost", Damage::kLost, 0.002, 213},          {"0.05 % flipped", Damage::kFlipped, 0.0005, 880},
                 {"0.2 % flipped", Damage::kFlipped, 0.002, 816},    {"0.05 % lost", Damage::kLost, 0.0005, 908},
                 {"0.2 % lost", Damage::kLost, 0.002, 888},          {"0.05 % flipped", Damage::kFlipped, 0.0005, 956},
                 {"0.05 % flipped", Damage::kFlipped, 0.0005, 1031}, {"0.05 % flipped", Damage::kFlipped, 0.0005, 976},
                 {"0.2 % lost", Damage::kLost, 0.002, 1004},         {"0.2 % flipped", Damage::kFlipped, 0.002, 1209},
                 {"0.05 % lost", Damage::kLost, 0.0005, 1217}};
    for (const auto& d : draws) {
        SCOPED_TRACE(testing::Message() << "seed " << d.seed << ", " << d.level);
        const LevelSum s = rig.Level(d.how, d.share, d.seed, d.seed);
        EXPECT_EQ(s.false_events, 0);
        EXPECT_GE(s.meteors, kMeteors - 1);
    }
}

// A measurement for a person to run: meteors and false events per damage
// level, over the damage drawn from each seed in VT_DAMAGE_SEEDS.
TEST(DamagedReplay, Sweep) {
    const char* range = std::getenv("VT_DAMAGE_SEEDS");
    unsigned first = 0, last = 0;
    if (!range || std::sscanf(range, "%u-%u", &first, &last) != 2 || last < first)
        GTEST_SKIP() << "set VT_DAMAGE_SEEDS=first-last";
    const ReplayRig rig;
    ASSERT_NE(rig.entry, nullptr);
    const Tally base = rig.Clean();
    std::printf("clean: meteors %d of %d, false events %d\n", base.meteors, kMeteors, base.false_events);
    for (Damage how : {Damage::kFlipped, Damage::kLost})
        for (double share : {0.0005, 0.002, 0.005}) {
            const LevelSum s = rig.Level(how, share, first, last);
            std::printf("%s %.2f%%: %d nights, meteors %.1f of %d (fewest %d), false events %.2f a night (most %d)\n",
                        how == Damage::kFlipped ? "flipped" : "lost", share * 100, s.nights,
                        double(s.meteors) / s.nights, kMeteors, s.worst_meteors, double(s.false_events) / s.nights,
                        s.worst_false);
        }
}
