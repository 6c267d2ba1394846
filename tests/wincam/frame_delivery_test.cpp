/*
 * Feeds hand-made samples through FrameDelivery and inspects what reaches the callback. A test
 * sets the geometry and the callback, turns delivering on and calls Deliver, which invokes the
 * callback before it returns, so results can be read straight afterwards. Collect copies the frame
 * into a Received, and the checks compare it with the source bytes or count the calls. Further
 * tests cover dropped samples and the reuse of the internal buffer.
 */
#include "plugins/cam_directshow/frame_delivery.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace ds {
namespace {

struct Received {
    int calls = 0;
    std::vector<uint8_t> data;
    // The format starts at -1, so a callback that did not run cannot pass for one that sent code
    // 0.
    int32_t stride = 0, width = 0, height = 0, format = -1;
};

// Copies the bytes, because the checks run after Deliver has returned and should not depend on the
// pointer staying valid.
void Collect(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format) {
    auto* r = static_cast<Received*>(user);
    ++r->calls;
    // For MJPEG the stride argument carries the length of the compressed data, so it must not be
    // multiplied by the height.
    size_t size = format == FRAME_FORMAT_MJPEG ? static_cast<size_t>(stride) : static_cast<size_t>(stride) * height;
    r->data.assign(data, data + size);
    r->stride = stride, r->width = width, r->height = height, r->format = format;
}

// A sample whose every byte tells its position.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> v(size);
    // i * 7 alone repeats after 256 bytes. Adding i / 251 shifts later stretches: byte 0 is 0 but
    // byte 256 is 1, so a mix-up of rows that lie 256 bytes apart still shows.
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return v;
}

// The geometry and sample length are the input; the rest is expected output, or tells the test how
// to walk the source. source_stride is kept apart from the stride in the geometry because a short
// sample is read with another one.
struct DeliveryCase {
    const char* label;
    FrameGeometry geometry;
    size_t sample_size;
    int32_t code, stride_sent, source_stride, source_bpp, output_bpp;
};

TEST(FrameDelivery, EachKindIsSentTopDownAndTightlyPacked) {
    // Padding is removed on the way out: RGB24 rows of 1924 bytes leave as 1923, and five RGB32
    // pixels shrink from 20 bytes to 15. In the last case four rows at stride 20 do not fit in 64
    // bytes, but tight rows of 8 * 2 = 16 do, so the sample is read at 16.
    const DeliveryCase cases[] = {
        {"rgb24 bottom-up", {kKindRgb24, 640, 480, 1920, true}, 1920 * 480, 0, 1920, 1920, 3, 3},
        {"rgb24 width 641", {kKindRgb24, 641, 4, 1924, false}, 1924 * 4, 0, 1923, 1924, 3, 3},
        {"rgb32 drops fourth byte", {kKindRgb32, 5, 3, 20, true}, 60, 0, 15, 20, 4, 3},
        {"yuy2", {kKindYuy2, 8, 2, 16, false}, 32, 3, 16, 16, 2, 2},
        {"uyvy padded rows", {kKindUyvy, 6, 2, 16, false}, 32, 1, 12, 16, 2, 2},
        {"nv12 luma only", {kKindLuma, 640, 480, 640, false}, 640 * 480 * 3 / 2, 4, 640, 640, 1, 1},
        {"short sample read tight", {kKindYuy2, 8, 4, 20, false}, 64, 3, 16, 16, 2, 2},
    };
    for (const DeliveryCase& c : cases) {
        FrameDelivery d;
        Received r;
        d.SetGeometry(c.geometry);
        d.SetCallback(&Collect, &r);
        d.delivering = true;
        std::vector<uint8_t> sample = Pattern(c.sample_size);
        // The result is 0 for dropped samples too, so the number of calls is what proves the
        // delivery.
        EXPECT_EQ(d.Deliver(sample.data(), static_cast<int32_t>(sample.size())), 0);
        ASSERT_EQ(r.calls, 1) << c.label;
        EXPECT_EQ(r.format, c.code) << c.label;
        EXPECT_EQ(r.stride, c.stride_sent) << c.label;
        EXPECT_EQ(r.width, c.geometry.width) << c.label;
        EXPECT_EQ(r.height, c.geometry.height) << c.label;
        for (int y = 0; y < c.geometry.height; ++y) {
            // Output is top-down, so with a bottom-up source of 480 rows, output row 0 comes from
            // source row 479.
            int src_row = c.geometry.bottom_up ? c.geometry.height - 1 - y : y;
            for (int x = 0; x < c.geometry.width; ++x) {
                for (int b = 0; b < c.output_bpp; ++b) {
                    // The source is indexed with its own stride and pixel size. For RGB32, b stops
                    // at 3 while x advances by 4, which skips the fourth byte.
                    uint8_t want = sample[static_cast<size_t>(src_row) * c.source_stride + x * c.source_bpp + b];
                    uint8_t got = r.data[static_cast<size_t>(y) * c.stride_sent + x * c.output_bpp + b];
                    ASSERT_EQ(got, want) << c.label << " at " << x << "," << y << " byte " << b;
                }
            }
        }
    }
}

TEST(FrameDelivery, MjpegIsPassedUnchangedWithItsLength) {
    FrameDelivery d;
    Received r;
    // The geometry stride is 0, as compressed data has no rows.
    d.SetGeometry({kKindMjpeg, 1280, 720, 0, false});
    d.SetCallback(&Collect, &r);
    d.delivering = true;
    std::vector<uint8_t> sample = Pattern(12345);
    d.Deliver(sample.data(), 12345);
    ASSERT_EQ(r.calls, 1);
    EXPECT_EQ(r.format, FRAME_FORMAT_MJPEG);
    EXPECT_EQ(r.stride, 12345);
    EXPECT_EQ(r.data, sample);
}

TEST(FrameDelivery, UnusableSamplesAreDropped) {
    struct Case {
        const char* label;
        FrameGeometry geometry;
        int32_t length;
        bool delivering;
        bool callback;
    };
    // Each case spoils one condition of a delivery. The first is a single byte short of 1920 * 480
    // = 921600, and tight rows are the least that is accepted.
    const Case cases[] = {
        {"shorter than tight rows", {kKindRgb24, 640, 480, 1920, true}, 1920 * 480 - 1, true, true},
        {"not delivering", {kKindRgb24, 4, 4, 12, false}, 48, false, true},
        {"no callback", {kKindRgb24, 4, 4, 12, false}, 48, true, false},
        {"unknown kind", {kKindUnsupported, 4, 4, 12, false}, 48, true, true},
        {"no geometry", {kKindRgb24, 0, 0, 0, false}, 48, true, true},
        {"empty sample", {kKindRgb24, 4, 4, 12, false}, 0, true, true},
    };
    for (const Case& c : cases) {
        FrameDelivery d;
        Received r;
        d.SetGeometry(c.geometry);
        if (c.callback) d.SetCallback(&Collect, &r);
        d.delivering = c.delivering;
        // Holds at least one byte, so the empty case still passes a real pointer and the zero
        // length alone causes the drop.
        std::vector<uint8_t> sample(static_cast<size_t>(std::max(c.length, 1)));
        EXPECT_EQ(d.Deliver(sample.data(), c.length), 0);
        EXPECT_EQ(r.calls, 0) << c.label;
    }
}

TEST(FrameDelivery, BufferKeepsItsCapacityWhenFramesShrinkOrGraphIsTornDown) {
    FrameDelivery d;
    Received r;
    d.SetCallback(&Collect, &r);
    d.delivering = true;
    d.SetGeometry({kKindRgb24, 64, 64, 192, false});
    std::vector<uint8_t> big(192 * 64);
    d.Deliver(big.data(), static_cast<int32_t>(big.size()));
    // Taken after the larger frame of 192 * 64 = 12288 bytes. The 192-byte frame and the teardown
    // must both leave it as it is, so returning to a large format needs no new allocation.
    size_t capacity = d.BufferCapacity();
    d.SetGeometry({kKindRgb24, 8, 8, 24, false});
    std::vector<uint8_t> small(24 * 8);
    d.Deliver(small.data(), static_cast<int32_t>(small.size()));
    EXPECT_EQ(r.calls, 2);
    EXPECT_EQ(d.BufferCapacity(), capacity);
    d.ClearGeometry();
    EXPECT_EQ(d.BufferCapacity(), capacity);
    d.Deliver(small.data(), static_cast<int32_t>(small.size()));
    EXPECT_EQ(r.calls, 2);  // no geometry after the teardown
}

}  // namespace
}  // namespace ds
