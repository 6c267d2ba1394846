/*
 * Holds three image filters, the fast entry points, to their scalar counterparts and to results
 * worked out by hand. The comparison tests run each filter over a table of geometries on the CPU
 * paths and require equal rows, both out of place and, for the plus median, in place. The
 * remaining tests use small packed images where the number of bright neighbours decides the
 * answer.
 */
#include "tests/support/cpu_paths.h"
#include "imaging/filters.h"
#include "tests/imaging/test_pattern.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Filter = void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t);

// Pairs a filter with the scalar function that defines its expected output, so one loop can drive
// them all.
struct Named {
    const char* name;
    Filter fast, ref;
};

const Named kFilters[] = {
    {"median plus", MedianPlus3x3, scalar::MedianPlus3x3},
    {"gauss", GaussianBlur3x3, scalar::GaussianBlur3x3},
    {"median 5x5", MedianSquare5x5, scalar::MedianSquare5x5},
};

// Runs a filter on a packed image, with stride equal to width, into a new zeroed buffer, so the
// filter never reads its own output.
std::vector<uint8_t> Apply(Filter f, const std::vector<uint8_t>& img, size_t w, size_t h) {
    std::vector<uint8_t> out(w * h);
    f(img.data(), w, w, h, out.data(), w);
    return out;
}

}  // namespace

TEST(Filters, VectorPathsEqualScalarOnEveryGeometry) {
    ForEachCpuPath([&] {
        for (const Named& f : kFilters)
            for (const Geometry& g : Geometries()) {
                SCOPED_TRACE(testing::Message() << f.name << " width=" << g.width << " pad=" << g.pad);
                TestPlane src(g.width, g.height + 3, g.pad, g.offset, 11);
                // Source and destination differ in pad and offset, so code that swaps the two
                // strides or assumes a common alignment gives different rows.
                TestPlane got(g.width, g.height + 3, g.pad + 1, g.offset + 3, 12), want = got;
                // The copied pointer still refers to the storage of got. Without this line both
                // filters would write one buffer and the comparison would prove nothing.
                want.data = want.storage.data() + g.offset + 3;
                f.fast(src.data, src.stride, g.width, g.height + 3, got.data, got.stride);
                f.ref(src.data, src.stride, g.width, g.height + 3, want.data, want.stride);
                EXPECT_TRUE(SameRows(got, want));
            }
    });
}

TEST(Filters, InPlacePlusMedianEqualsScalarInPlace) {
    ForEachCpuPath([&] {
        for (const Geometry& g : Geometries()) {
            TestPlane a(g.width, g.height + 4, g.pad, g.offset, 21, 1), b = a;
            b.data = b.storage.data() + g.offset;
            // Multiplying by 255 keeps 0 and turns 1 into 255, which makes a black and white
            // image.
            for (auto& v : a.storage) v *= 255;
            for (auto& v : b.storage) v *= 255;
            // Source and destination are the same, so later rows see neighbours that are already
            // filtered. The reference must run in place too, or the results would differ by
            // design.
            MedianPlus3x3(a.data, a.stride, g.width, a.height, a.data, a.stride);
            scalar::MedianPlus3x3(b.data, b.stride, g.width, b.height, b.data, b.stride);
            EXPECT_TRUE(SameRows(a, b)) << "width=" << g.width;
        }
    });
}

TEST(Filters, PlusMedianShapes) {
    const size_t w = 40, h = 9;
    auto blank = [&] { return std::vector<uint8_t>(w * h, 0); };
    // Lone pixel and one-pixel diagonal vanish.
    auto lone = blank();
    lone[4 * w + 20] = 255;
    // A pixel between two diagonal steps has 2 of its 5 plus-shaped neighbours lit, one short of
    // the 3 a bright median needs.
    for (int i = 0; i < 6; ++i) lone[(1 + i) * w + 2 + i] = 255;
    auto out = Apply(MedianPlus3x3, lone, w, h);
    EXPECT_EQ(out, blank());
    // A horizontal line one pixel high stays, except that its ends keep too.
    auto line = blank();
    for (size_t x = 5; x < 35; ++x) line[4 * w + x] = 255;
    out = Apply(MedianPlus3x3, line, w, h);
    // Inside the line a pixel, its left and its right neighbour are lit: 3 of 5.
    for (size_t x = 6; x < 34; ++x) EXPECT_EQ(out[4 * w + x], 255) << x;
    // In place, a one-pixel vertical line is erased from its top end down;
    // a two-pixel-wide one stays.
    auto vert = blank();
    for (size_t y = 1; y < 8; ++y) {
        vert[y * w + 10] = 255;
        vert[y * w + 30] = 255;
        vert[y * w + 31] = 255;
    }
    // At y = 1 only the pixel and the one below are lit, 2 of 5, so it is cleared. That leaves y =
    // 2 with the same count, and so on down. In the wide line the neighbour beside it supplies the
    // third vote.
    MedianPlus3x3(vert.data(), w, w, h, vert.data(), w);
    for (size_t y = 1; y < 8; ++y) {
        EXPECT_EQ(vert[y * w + 10], 0) << y;
        if (y > 1 && y < 7) {
            EXPECT_EQ(vert[y * w + 30], 255) << y;
        }
    }
    // The same line filtered out of place loses only its ends.
    auto vert2 = blank();
    for (size_t y = 1; y < 8; ++y) vert2[y * w + 10] = 255;
    out = Apply(MedianPlus3x3, vert2, w, h);
    // Here the row above is read from the unchanged source, so an inner pixel keeps 3 lit values.
    for (size_t y = 2; y < 7; ++y) EXPECT_EQ(out[y * w + 10], 255) << y;
}

TEST(Filters, GaussianWeightsAndRounding) {
    // A single 255 spreads as 1-2-1 x 1-2-1 / 16, rounded.
    const size_t w = 35, h = 5;
    std::vector<uint8_t> img(w * h, 0);
    img[2 * w + 20] = 255;
    auto out = Apply(GaussianBlur3x3, img, w, h);
    EXPECT_EQ(out[2 * w + 20], (4 * 255 + 8) / 16);  // 64
    EXPECT_EQ(out[2 * w + 21], (2 * 255 + 8) / 16);  // 32
    EXPECT_EQ(out[1 * w + 21], (255 + 8) / 16);      // 16
    // Two rows above the bright pixel, beyond the reach of a 3x3 kernel.
    EXPECT_EQ(out[0 * w + 20], 0);
    // A flat image stays flat, edges included.
    std::vector<uint8_t> flat(w * h, 77);
    // This holds at the edges only if the weights used there still add up to 16: (16 * 77 + 8) /
    // 16 = 77.
    EXPECT_EQ(Apply(GaussianBlur3x3, flat, w, h), flat);
}

TEST(Filters, SquareMedianRemovesSmallSpotsAndKeepsLargeOnes) {
    const size_t w = 40, h = 12;
    std::vector<uint8_t> img(w * h, 10);
    // 3 x 3 spot: 9 of 25 values bright, so it vanishes.
    for (int y = 2; y < 5; ++y)
        for (int x = 5; x < 8; ++x) img[y * w + x] = 200;
    // 5 x 5 spot: its centre sees 25 bright values, stays.
    for (int y = 4; y < 9; ++y)
        for (int x = 25; x < 30; ++x) img[y * w + x] = 200;
    // The median of 25 values is the 13th, so a pixel comes out bright only with at least 13
    // bright values in its window.
    auto out = Apply(MedianSquare5x5, img, w, h);
    EXPECT_EQ(out[3 * w + 6], 10);
    EXPECT_EQ(out[6 * w + 27], 200);
    EXPECT_EQ(out[6 * w + 25], 200);  // 15 of 25 neighbours bright
    EXPECT_EQ(out[4 * w + 25], 10);   // corner: 9 of 25 bright
}
