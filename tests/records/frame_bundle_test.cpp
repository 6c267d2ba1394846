/*
 * Exercises the bundle that carries one camera frame, and the pools that reuse bundles and
 * snapshots. A bundle stores the incoming bytes or an owned image, and makes its gray and BGR
 * views at the first request, after which they stay in place and are shared by all holders, also
 * across threads. Bad geometry is refused when the bundle is made, whereas data that can't be
 * decoded shows up later as an empty view. A pool hands an object out again once its last holder
 * has let go, and clears the old views first. Tests compare data pointers to tell sharing from
 * copying.
 */
#include "records/frame_bundle.h"
#include "records/frame_pool.h"
#include "imaging/codec.h"
#include "imaging/convert.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

// The seed makes each run use the same bytes, since the standard fixes the output of this
// generator. The cast keeps the low eight bits.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

std::vector<uint8_t> Jpeg(uint64_t w, uint64_t h, int32_t format) {
    Image img(w, h, format);
    // Fills the pixels with a gradient. RowBytes() covers the pixels of a row, while the encoder
    // also gets the stride to step over any padding.
    for (uint64_t y = 0; y < h; ++y)
        for (size_t x = 0; x < img.RowBytes(); ++x) img.Row(y)[x] = uint8_t(x * 5 + y * 3);
    return EncodeImage(img.data, img.stride, w, h, format, ImageFileJpeg, 90);
}

}  // namespace

// The stride of 704 leaves 64 spare bytes after each row of 640 pixels. The bundle keeps them, so
// the gray view can point straight into the raw bytes with the same stride and needs no second
// buffer.
TEST(FrameBundle, Gray8FrameAliasesItsBytes) {
    const auto bytes = RandomBytes(704 * 480, 1);
    auto b = MakeFrameBundle(bytes.data(), 704, 640, 480, FrameFormat::GRAY8);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->raw.size(), 704u * 480);
    const Image& g = b->Gray();
    EXPECT_EQ(g.data, b->raw.data());
    EXPECT_EQ(g.stride, 704);
    EXPECT_EQ(g.format, ImageFormatGray8);
    EXPECT_EQ(b->PrimaryData(), g.data);
    const Image& bgr = b->Bgr();
    ASSERT_EQ(bgr.width, 640u);
    // Gray to BGR repeats the value in all three channels. The first and last rows and columns are
    // sampled, where a stride mistake would show.
    for (uint64_t y : {0u, 479u})
        for (uint64_t x : {0u, 17u, 639u})
            for (int c = 0; c < 3; ++c) EXPECT_EQ(bgr.Row(y)[3 * x + c], g.Row(y)[x]);
}

TEST(FrameBundle, Bgr24FrameIsCopiedOnceIntoAnAlignedImage) {
    const auto bytes = RandomBytes(100 * 6, 2);  // stride 100 for 31 pixels
    auto b = MakeFrameBundle(bytes.data(), 100, 31, 6, FrameFormat::BGR24);
    ASSERT_TRUE(b);
    // The pixels go straight into the owned image, so no raw copy remains. Of each 100-byte source
    // row only 31 * 3 = 93 bytes are pixels, and the rows are laid out again with the aligned
    // stride.
    EXPECT_TRUE(b->raw.empty());
    EXPECT_EQ(b->stride, int32_t(AlignedStride(31, ImageFormatBgr24)));
    FrameBundleMemory m = b->MemoryUsage();
    EXPECT_EQ(m.raw, 0u);
    EXPECT_EQ(m.bgr_owned, 6u * AlignedStride(31, ImageFormatBgr24));
    // The flag says that a view is available, while the cache size counts extra memory. The BGR
    // view is the owned image itself, so it is present at a cost of zero.
    EXPECT_TRUE(m.bgr_cached);
    EXPECT_EQ(m.bgr_cache, 0u);
    EXPECT_FALSE(m.gray_cached);
    EXPECT_EQ(b->Bgr().data, b->bgr_owned.data);
    EXPECT_EQ(b->PrimaryData(), b->bgr_owned.data);
    const Image& g = b->Gray();
    m = b->MemoryUsage();
    EXPECT_TRUE(m.gray_cached);
    EXPECT_EQ(m.gray_cache, 6u * uint64_t(g.stride));
    // The expected last row is converted directly from the source bytes, starting at row 5 with
    // the source's own stride.
    std::vector<uint8_t> want(31);
    BgrToGray(bytes.data() + 5 * 100, 100, 31, 1, want.data(), 31);
    EXPECT_EQ(std::memcmp(g.Row(5), want.data(), 31), 0);
}

TEST(FrameBundle, PackedYuvViewsMatchTheConverters) {
    for (int32_t format : {FrameFormat::UYVY, FrameFormat::YUY2})
        for (int32_t w : {7, 32, 45}) {  // odd widths too
            SCOPED_TRACE(testing::Message() << "format " << format << " width " << w);
            // Two bytes per pixel plus six spare. The format stores pixels in pairs of four bytes,
            // so width 7 needs four pairs, or 16 bytes, and fits in the stride of 20.
            const int32_t h = 3, stride = 2 * w + 6;
            const auto bytes = RandomBytes(size_t(stride) * h, uint32_t(w));
            auto b = MakeFrameBundle(bytes.data(), stride, w, h, format);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->MemoryUsage().raw, uint64_t(stride) * h);
            std::vector<uint8_t> gray(size_t(w) * h), bgr(size_t(w) * 3 * h);
            // The scalar converters are the reference, and the views must equal them byte for
            // byte, whichever converter the bundle itself uses.
            if (format == FrameFormat::UYVY) {
                scalar::UyvyToGray(bytes.data(), stride, w, h, gray.data(), w);
                scalar::UyvyToBgr(bytes.data(), stride, w, h, bgr.data(), 3 * w);
            } else {
                scalar::Yuy2ToGray(bytes.data(), stride, w, h, gray.data(), w);
                scalar::Yuy2ToBgr(bytes.data(), stride, w, h, bgr.data(), 3 * w);
            }
            const Image& g = b->Gray();
            const Image& c = b->Bgr();
            ASSERT_EQ(g.width, uint64_t(w));
            ASSERT_EQ(c.width, uint64_t(w));
            // Compared row by row, because the views may pad their rows while the expected buffers
            // are packed tightly.
            for (int y = 0; y < h; ++y) {
                EXPECT_EQ(std::memcmp(g.Row(y), &gray[size_t(y) * w], size_t(w)), 0);
                EXPECT_EQ(std::memcmp(c.Row(y), &bgr[size_t(y) * 3 * w], size_t(w) * 3), 0);
            }
            const FrameBundleMemory m = b->MemoryUsage();
            EXPECT_EQ(m.gray_cache, uint64_t(h) * uint64_t(g.stride));
            EXPECT_EQ(m.bgr_cache, uint64_t(h) * uint64_t(c.stride));
        }
}

TEST(FrameBundle, ViewsAreMadeOnlyOnRequest) {
    const auto bytes = RandomBytes(64 * 4, 3);
    auto b = MakeFrameBundle(bytes.data(), 64, 32, 4, FrameFormat::UYVY);
    // Asking for the memory figures must not create a view: the flags are read after this call and
    // are still false.
    FrameBundleMemory m = b->MemoryUsage();
    EXPECT_FALSE(b->gray_ready);
    EXPECT_FALSE(b->bgr_ready);
    EXPECT_FALSE(m.gray_cached);
    EXPECT_EQ(m.gray_cache + m.bgr_cache, 0u);
    const uint8_t* first = b->Gray().data;
    EXPECT_TRUE(b->gray_ready);
    EXPECT_FALSE(b->bgr_ready);
    EXPECT_EQ(b->Gray().data, first);  // made once, never remade
}

TEST(FrameBundle, MjpegKeepsItsBytesAndTakesTheDecodedSize) {
    auto jpg = Jpeg(40, 24, ImageFormatBgr24);
    // Makes sure that the resize below adds bytes and never cuts into the image.
    ASSERT_LT(jpg.size(), 12345u);
    jpg.resize(12345, 0);  // trailing bytes after the image
    // A compressed frame has no rows, so the stride argument carries its length in bytes. The 640
    // x 480 given here is wrong on purpose: the views take 40 x 24 from the decoded image.
    auto b = MakeFrameBundle(jpg.data(), 12345, 640, 480, FrameFormat::MJPEG);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->raw.size(), 12345u);
    EXPECT_EQ(b->Gray().width, 40u);
    EXPECT_EQ(b->Gray().height, 24u);
    EXPECT_EQ(b->Bgr().width, 40u);
    EXPECT_EQ(b->Bgr().format, ImageFormatBgr24);
    // A gray JPEG gives a Bgr24 view with B = G = R.
    const auto grayJpg = Jpeg(16, 8, ImageFormatGray8);
    auto g = MakeFrameBundle(grayJpg.data(), int32_t(grayJpg.size()), 16, 8, FrameFormat::MJPEG);
    const Image& c = g->Bgr();
    ASSERT_EQ(c.width, 16u);
    // Byte 30 is the blue value of pixel 10, as 3 * 10 = 30, and byte 31 its green value.
    EXPECT_EQ(c.Row(3)[30], c.Row(3)[31]);
    EXPECT_EQ(c.Row(3)[30], g->Gray().Row(3)[10]);
}

TEST(FrameBundle, UndecodableOrUnknownFramesGiveEmptyViews) {
    const auto junk = RandomBytes(500, 4);
    // Making the bundle succeeds even with junk, because decoding waits until a view is requested.
    auto b = MakeFrameBundle(junk.data(), 500, 20, 10, FrameFormat::MJPEG);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Gray().data, nullptr);
    EXPECT_TRUE(b->gray_ready);  // tried once; a second call does not try again
    EXPECT_EQ(b->Gray().data, nullptr);
    EXPECT_EQ(b->Bgr().data, nullptr);
    EXPECT_FALSE(b->MemoryUsage().gray_cached);

    const auto bytes = RandomBytes(30 * 7, 5);
    // No view can be made from this format value, yet the bytes are kept and remain reachable as
    // the primary data.
    auto u = MakeFrameBundle(bytes.data(), 30, 10, 7, 5);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->raw.size(), 30u * 7);
    EXPECT_EQ(u->Gray().data, nullptr);
    EXPECT_EQ(u->Bgr().data, nullptr);
    EXPECT_EQ(u->PrimaryData(), u->raw.data());
}

TEST(FrameBundle, InvalidGeometryIsRefusedBeforeAnyRead) {
    // Holds just 64 bytes. The last case claims 2000000000 * 2000 bytes, which also overflows 32
    // bits, so the size has to be checked in a wider type before anything is copied.
    const std::vector<uint8_t> bytes(64, 1);
    struct Case {
        const uint8_t* data;
        int32_t stride, width, height, format;
    };
    const Case cases[] = {
        {nullptr, 8, 4, 2, FrameFormat::GRAY8},
        {bytes.data(), 8, 0, 2, FrameFormat::GRAY8},
        {bytes.data(), 8, 4, -1, FrameFormat::GRAY8},
        {bytes.data(), 2, 1, 1, FrameFormat::BGR24},  // stride shorter than a row
        {bytes.data(), 7, 4, 1, FrameFormat::UYVY},   // needs 8 bytes per row
        {bytes.data(), -8, 4, 2, FrameFormat::GRAY8},
        {bytes.data(), 0, 4, 2, FrameFormat::MJPEG},              // empty compressed frame
        {bytes.data(), 2000000000, 4, 2000, FrameFormat::GRAY8},  // far beyond any frame
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeFrameBundle(c.data, c.stride, c.width, c.height, c.format), nullptr)
            << c.stride << " " << c.width << "x" << c.height << " format " << c.format;
    // The same buffer with valid geometry is accepted, so the refusals above come from the numbers
    // and not from the data.
    EXPECT_NE(MakeFrameBundle(bytes.data(), 8, 4, 2, FrameFormat::GRAY8), nullptr);
}

TEST(FrameBundle, BundlesFromImages) {
    Image gray(10, 4, ImageFormatGray8), bgr(10, 4, ImageFormatBgr24);
    std::memset(gray.data, 9, size_t(gray.stride) * 4);
    std::memset(bgr.data, 7, size_t(bgr.stride) * 4);
    // Remembered before the move, to show later that the bundle took over the buffer and did not
    // copy it.
    uint8_t* gp = gray.data;
    FrameBundle both(std::move(gray), std::move(bgr), FrameFormat::GRAY8);
    EXPECT_EQ(gray.data, nullptr);  // moved in
    EXPECT_EQ(both.width, 10);
    EXPECT_EQ(both.Gray().data, gp);
    EXPECT_EQ(both.stride, int32_t(AlignedStride(10, ImageFormatGray8)));
    EXPECT_EQ(both.PrimaryData(), gp);
    const FrameBundleMemory m = both.MemoryUsage();
    // Both views exist from the start, but they are the owned images, so nothing is counted as
    // cache.
    EXPECT_TRUE(m.gray_cached && m.bgr_cached);
    EXPECT_EQ(m.gray_cache + m.bgr_cache, 0u);
    EXPECT_EQ(m.gray_owned, 4u * AlignedStride(10, ImageFormatGray8));

    Image only(6, 2, ImageFormatBgr24);
    std::memset(only.data, 0, size_t(only.stride) * 2);
    // Given a single BGR image, the bundle sets its own format. The gray view is missing and has
    // to be converted, which is why it does use cache memory.
    FrameBundle fromBgr(std::move(only));
    EXPECT_EQ(fromBgr.format, FrameFormat::BGR24);
    EXPECT_EQ(fromBgr.Gray().width, 6u);
    EXPECT_GT(fromBgr.MemoryUsage().gray_cache, 0u);
}

TEST(FrameBundle, ConcurrentFirstRequestsMakeOneView) {
    const int32_t w = 320, h = 40;
    const auto bytes = RandomBytes(size_t(w) * 2 * h, 6);
    // Each round needs a new bundle, because threads can race only for the first request of a
    // view.
    for (int round = 0; round < 5; ++round) {
        auto b = MakeFrameBundle(bytes.data(), 2 * w, w, h, FrameFormat::YUY2);
        // Each thread writes to its own slot, so the vectors need no lock. The index is captured
        // by value, since the loop variable changes while the threads run.
        std::vector<const uint8_t*> grays(8), bgrs(8);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&, i] {
                grays[size_t(i)] = b->Gray().data;
                bgrs[size_t(i)] = b->Bgr().data;
                (void)b->MemoryUsage();
            });
        for (auto& t : threads) t.join();
        // Had two threads each built a view, some addresses would differ.
        for (int i = 1; i < 8; ++i) {
            EXPECT_EQ(grays[size_t(i)], grays[0]);
            EXPECT_EQ(bgrs[size_t(i)], bgrs[0]);
        }
    }
}

TEST(FrameBundle, DownscaleSizes) {
    struct Case {
        uint64_t w, h;
        float factor;
        uint64_t ww, wh;
    };
    // Sides are divided by the factor and come out as whole pixels: 3 / 2 = 1.5 gives 2, and 5 /
    // 1.01 gives 5. With 480 / 1000 = 0.48 the side is still 1, so the image never vanishes. A
    // factor below 1 does not enlarge.
    const Case cases[] = {
        {1920, 1080, 1.5f, 1280, 720}, {3, 3, 2.0f, 2, 2},     {640, 480, 1000.0f, 1, 1},
        {640, 480, 1.0f, 640, 480},    {64, 48, 0.5f, 64, 48}, {5, 5, 1.01f, 5, 5},
    };
    for (const Case& c : cases)
        for (int32_t format : {int32_t(ImageFormatGray8), int32_t(ImageFormatBgr24)}) {
            Image src(c.w, c.h, format);
            std::memset(src.data, 100, size_t(src.stride) * c.h);
            const Image out = DownscaleView(src, c.factor);
            EXPECT_EQ(out.width, c.ww) << c.w << " / " << c.factor;
            EXPECT_EQ(out.height, c.wh) << c.h << " / " << c.factor;
            EXPECT_EQ(out.format, format);
            // The caller gets an image of its own even if the size stays the same.
            EXPECT_NE(out.data, src.data);
            EXPECT_EQ(out.Row(out.height - 1)[out.RowBytes() - 1], 100);  // area average of a flat image
        }
}

TEST(FrameBundle, CopyViewAndSnapshot) {
    // A view without data copies to another view without data.
    Image src = Image::Alias(nullptr, 0, 0, 0, 0);
    EXPECT_EQ(CopyFrameView(src).data, nullptr);
    std::vector<uint8_t> px(50 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
    // The copy changes the stride from 50 to the aligned one, so row 2 starts at another offset
    // than in the source, yet pixel 16 must match.
    const Image alias = Image::Alias(px.data(), 50, 17, 3, ImageFormatGray8);
    const Image copy = CopyFrameView(alias);
    EXPECT_EQ(copy.stride, int64_t(AlignedStride(17, ImageFormatGray8)));
    EXPECT_EQ(copy.Row(2)[16], px[2 * 50 + 16]);

    auto snap = MakeFrameSnapshot(33, 9, ImageFormatGray8);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->image.width, 33u);
    EXPECT_NE(snap->image.data, nullptr);
    EXPECT_EQ(snap->image.stride % int64_t(ImageAlignment()), 0);
    EXPECT_EQ(snap->time, 0.0);
    EXPECT_FALSE(snap->color);
    EXPECT_FALSE(snap->bundle);
    // A zero width still gives a snapshot object, but its image has no data.
    EXPECT_EQ(MakeFrameSnapshot(0, 9, ImageFormatGray8)->image.data, nullptr);
}

namespace {

// Rows are packed without padding, so callers pass three times the width as the stride.
std::vector<uint8_t> FlatBgr(uint64_t w, uint64_t h, uint8_t b, uint8_t g, uint8_t r) {
    std::vector<uint8_t> v(w * h * 3);
    for (size_t i = 0; i < v.size(); i += 3) {
        v[i] = b;
        v[i + 1] = g;
        v[i + 2] = r;
    }
    return v;
}

// The weights add up to 16384, which is 2 to the 14th, and adding 8192 rounds to nearest. Equal
// channels therefore return their own value. Red 200 gives 60 and blue 200 gives 23, so a stale
// view is easy to tell from a new one.
uint8_t GrayOf(uint8_t b, uint8_t g, uint8_t r) {
    return uint8_t((1868 * b + 9617 * g + 4899 * r + 8192) >> 14);
}

}  // namespace

TEST(FramePool, ABundleComesBackOnlyAfterItsLastHolderAndWithFreshViews) {
    FrameBundlePool pool(4);
    const auto red = FlatBgr(40, 8, 0, 0, 200);
    const auto blue = FlatBgr(40, 8, 200, 0, 0);
    auto first = pool.Copy(red.data(), 120, 40, 8, FrameFormat::BGR24);
    ASSERT_TRUE(first);
    // Requesting the gray view here leaves something stale behind for the reuse below to clear.
    EXPECT_EQ(first->Gray().Row(3)[5], GrayOf(0, 0, 200));
    // Kept only to compare addresses; it does not count as a holder.
    FrameBundle* const used = first.get();
    auto held = first;
    first.reset();
    auto second = pool.Copy(blue.data(), 120, 40, 8, FrameFormat::BGR24);
    EXPECT_NE(second.get(), used);  // still held
    held.reset();
    second.reset();
    auto third = pool.Copy(blue.data(), 120, 40, 8, FrameFormat::BGR24);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.get(), used);
    // The gray view is made anew from the new pixels, not kept from the red frame.
    EXPECT_FALSE(third->MemoryUsage().gray_cached);
    EXPECT_EQ(third->Gray().Row(7)[39], GrayOf(200, 0, 0));
    EXPECT_EQ(third->Bgr().Row(0)[0], 200);
    EXPECT_EQ(third->time, 0.0);
}

TEST(FramePool, AReusedBundleTakesTheNewFramesFormat) {
    // With a capacity of one, the next copy has to reuse this same bundle.
    FrameBundlePool pool(1);
    const auto bgr = FlatBgr(16, 4, 10, 20, 30);
    auto b = pool.Copy(bgr.data(), 48, 16, 4, FrameFormat::BGR24);
    ASSERT_TRUE(b);
    b->Gray();
    FrameBundle* const used = b.get();
    b.reset();
    const auto gray = RandomBytes(20 * 4, 9);
    b = pool.Copy(gray.data(), 20, 16, 4, FrameFormat::GRAY8);
    ASSERT_TRUE(b);
    ASSERT_EQ(b.get(), used);
    const FrameBundleMemory m = b->MemoryUsage();
    // The owned image and the view flag of the BGR frame must be gone. Otherwise Bgr() would
    // return the old picture beside the new gray data.
    EXPECT_EQ(m.bgr_owned, 0u);
    EXPECT_FALSE(m.bgr_cached);
    EXPECT_EQ(b->Gray().data, b->raw.data());
    EXPECT_EQ(b->PrimaryData(), b->raw.data());
    // Byte 3 * 5 + 1 is the green value of pixel 5, which equals the gray byte at that place in
    // the source, whose stride is 20.
    EXPECT_EQ(b->Bgr().Row(2)[3 * 5 + 1], gray[2 * 20 + 5]);
    b.reset();
    EXPECT_FALSE(pool.Copy(gray.data(), 10, 16, 4, FrameFormat::GRAY8));  // stride below a row
}

// Five frames are held with a capacity of two. The pool must hand out further bundles and neither
// fail nor refill one in use; each frame is filled with its own number to show an overwrite.
TEST(FramePool, EveryBundleInUseStaysDistinctBeyondTheCapacity) {
    FrameBundlePool pool(2);
    std::vector<std::shared_ptr<FrameBundle>> held;
    for (uint8_t i = 0; i < 5; ++i) {
        const std::vector<uint8_t> px(8 * 2, i);
        held.push_back(pool.Copy(px.data(), 8, 8, 2, FrameFormat::GRAY8));
    }
    for (uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(held[i]);
        EXPECT_EQ(held[i]->Gray().Row(1)[7], i);
    }
}

// Frames cross to a second thread that checks their pixels as a detector
// would read them; a bundle refilled while still held shows another frame's value.
TEST(FramePool, ABundleIsNeverRefilledWhileAnotherThreadHoldsIt) {
    FrameBundlePool pool(6);
    std::mutex handoff_mutex;  // guards handoff
    std::vector<std::pair<std::shared_ptr<FrameBundle>, uint8_t>> handoff;
    std::atomic<bool> done{false};
    // Mismatches are counted here and checked once, after the thread has been joined.
    std::atomic<int> wrong{0};
    std::thread consumer([&] {
        std::vector<std::pair<std::shared_ptr<FrameBundle>, uint8_t>> kept;
        for (;;) {
            std::vector<std::pair<std::shared_ptr<FrameBundle>, uint8_t>> got;
            {
                std::lock_guard<std::mutex> lock(handoff_mutex);
                // Swapping takes all waiting frames in one step, so the lock is not held during
                // the pixel checks.
                got.swap(handoff);
            }
            if (got.empty() && done.load()) break;
            for (auto& f : got) {
                const Image& g = f.first->Gray();
                if (!g.data || g.Row(3)[11] != GrayOf(f.second, f.second, f.second)) ++wrong;
                kept.push_back(std::move(f));
            }
            // Keeps a few frames back for a while, as the detector's ring does.
            while (kept.size() > 3) {
                const auto& f = kept.front();
                // The frame is checked a second time after newer ones have passed through, which
                // is when a refill by the other thread would show.
                if (f.first->Gray().Row(0)[0] != GrayOf(f.second, f.second, f.second)) ++wrong;
                kept.erase(kept.begin());
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        // Multiplying by the odd number 7 gives 256 different values before the byte pattern
        // repeats, so a frame that is overwritten by a nearby one can't look unchanged.
        const uint8_t v = uint8_t(i * 7);
        const auto px = FlatBgr(24, 6, v, v, v);
        auto b = pool.Copy(px.data(), 72, 24, 6, FrameFormat::BGR24);
        ASSERT_TRUE(b);
        // Taken after the copy, so the lock covers just the handoff and both threads can touch the
        // pool and its bundles at the same time.
        std::lock_guard<std::mutex> lock(handoff_mutex);
        handoff.emplace_back(std::move(b), v);
    }
    done = true;
    consumer.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(FramePool, IdleSnapshotsLetGoOfTheirBundles) {
    FrameSnapshotPool snapshots(4);
    auto bundle = std::make_shared<FrameBundle>();
    auto s = snapshots.Take();
    s->bundle = bundle;
    s->time = 5.0;
    Simd::Motion::vtFrame* const used = s.get();
    s.reset();
    // Letting go of the snapshot does not free its bundle yet: the test and the idle snapshot hold
    // one reference each. The next Take() clears the snapshot as it hands it out, and the count
    // falls to one.
    EXPECT_EQ(bundle.use_count(), 2);
    auto next = snapshots.Take();
    EXPECT_EQ(bundle.use_count(), 1);
    EXPECT_EQ(next.get(), used);
    EXPECT_FALSE(next->bundle);
    EXPECT_EQ(next->time, 0.0);
}
