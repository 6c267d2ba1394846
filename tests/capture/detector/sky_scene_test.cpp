// The scene generator the detector tests lean on: repeatable frames, things
// drawn where and when they are asked for, and videos that decode back to
// the same frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/scene_video.h"
#include "tests/support/sky_scene.h"

using namespace sky_scene;

namespace {

// Treats the image as one byte per pixel; x and y have to lie inside it.
int Pixel(const Image& img, int x, int y) {
    return img.Row(static_cast<uint64_t>(y))[x];
}

// Compares only the visible bytes of each row, so padding between rows does not matter. Both
// images must have the same size, since the size is taken from the first alone.
bool SameImage(const Image& a, const Image& b) {
    for (uint64_t y = 0; y < a.height; ++y)
        if (std::memcmp(a.Row(y), b.Row(y), a.width) != 0) return false;
    return true;
}

TEST(SkyScene, SameSeedSameFramesOtherSeedOtherSky) {
    SkyConfig c;
    c.seed = 4;
    SkyScene a(c), b(c);
    EXPECT_TRUE(SameImage(a.Render(3), b.Render(3)));
    EXPECT_FALSE(SameImage(a.Render(3), a.Render(4)));  // fresh noise each frame
    c.seed = 5;
    EXPECT_FALSE(SameImage(a.Render(3), SkyScene(c).Render(3)));
}

TEST(SkyScene, MeteorIsDrawnAlongItsPathOnlyWhileItFlies) {
    SkyConfig c;
    // Without stars the background stays within skyLevel plus noise, which the upper bounds below
    // rely on.
    c.stars = 0;
    SkyScene s(c);
    MeteorSpec m;
    m.start = s.Time(10);
    m.duration = 0.4;
    m.x0 = 50;
    m.y0 = 100;
    m.angleDeg = 0;
    m.speed = 400;
    s.meteors.push_back(m);
    // Frame 10 falls on the very start, when no distance has been flown yet, and frame 30 comes
    // 0.8 s later, twice the flight time.
    const Image before = s.Render(10), during = s.Render(15), after = s.Render(30);
    // Frame 15 shows the stretch flown between 0.16 and 0.2 s: x 114 .. 130.
    EXPECT_GT(Pixel(during, 122, 100), c.skyLevel + 60);
    // The meteor passed x = 100 before frame 15, so this shows that it leaves no trail.
    EXPECT_LE(Pixel(during, 100, 100), c.skyLevel + c.noise);
    EXPECT_LE(Pixel(before, 122, 100), c.skyLevel + c.noise);
    EXPECT_LE(Pixel(after, 122, 100), c.skyLevel + c.noise);
}

TEST(SkyScene, FlashBrightensTheWholeFrame) {
    SkyConfig c;
    c.stars = 0;
    SkyScene s(c);
    // Starting 1 ms early keeps frame 5 clear of a rounding tie at the start. The flash ends
    // before frame 6, which comes 40 ms after frame 5.
    s.flashes.push_back({s.Time(5) - 0.001, 0.03, 100.0});
    const Image lit = s.Render(5), dark = s.Render(7);
    for (auto [x, y] : {std::pair{2, 2}, std::pair{300, 200}, std::pair{160, 120}}) {
        EXPECT_GT(Pixel(lit, x, y), Pixel(dark, x, y) + 80);
    }
}

TEST(SceneVideo, LosslessVideoDecodesToTheRenderedFrames) {
    TempDir tmp;
    SkyConfig c;
    c.width = 96;
    c.height = 64;
    SkyScene s(c);
    s.satellites.push_back({1.0, 10.0, 10, 30, 0, 60, 120});
    const std::string path = tmp / "sky.mkv";
    WriteSceneVideo(s, 8, path);

    AVFormatContext* fmt = nullptr;
    ASSERT_EQ(avformat_open_input(&fmt, path.c_str(), nullptr, nullptr), 0);
    ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
    const int index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(index, 0);
    const AVCodec* codec = avcodec_find_decoder(fmt->streams[index]->codecpar->codec_id);
    AVCodecContext* dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar);
    ASSERT_EQ(avcodec_open2(dec, codec, nullptr), 0);
    EXPECT_EQ(dec->width, 96);
    EXPECT_EQ(dec->height, 64);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0, matching = 0;
    // One packet may yield no frame or several, so the decoder is drained after each one. The
    // running count picks the rendered frame to compare with, and as the noise differs per frame,
    // a lost or swapped frame shows up as a mismatch.
    const auto take = [&] {
        while (avcodec_receive_frame(dec, frame) == 0) {
            const Image want = s.Render(decoded++);
            bool same = true;
            for (int y = 0; y < 64; ++y)
                same = same && std::memcmp(frame->data[0] + y * frame->linesize[0], want.Row(y), 96) == 0;
            matching += same ? 1 : 0;
        }
    };
    // Packets of other streams are not decoded but still have to be released.
    while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
        av_packet_unref(pkt);
        take();
    }
    // A null packet tells the decoder that the input has ended, so it gives out the frames it
    // still holds back. Without it the count could stay below 8.
    avcodec_send_packet(dec, nullptr);
    take();
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    // The two counts tell lost frames from altered ones.
    EXPECT_EQ(decoded, 8);
    EXPECT_EQ(matching, 8);
}

TEST(SceneVideo, UnknownEncoderIsReported) {
    TempDir tmp;
    SkyScene s{SkyConfig{}};
    VideoSettings v;
    v.encoder = "no-such-encoder";
    EXPECT_THROW(WriteSceneVideo(s, 2, tmp / "x.mkv", v), std::runtime_error);
}

}  // namespace
