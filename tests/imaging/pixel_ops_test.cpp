/*
 * Tests byte-wise operations on image planes, sums and bounding rectangles over a region, and the
 * fill functions. The first test compares the fast versions with the scalar ones over many
 * geometries, thresholds and rectangles; the rest pin down the arithmetic with small worked
 * inputs. Rectangles are given as left, top, right, bottom, with right and bottom exclusive.
 */
#include "tests/support/cpu_paths.h"
#include "imaging/pixel_ops.h"
#include "imaging/copy_fill.h"
#include "tests/imaging/test_pattern.h"

#include <gtest/gtest.h>

TEST(PixelOps, VectorPathsEqualScalarOnEveryGeometry) {
    ForEachCpuPath([&] {
        for (const Geometry& g : Geometries()) {
            SCOPED_TRACE(testing::Message() << "width=" << g.width << " pad=" << g.pad << " offset=" << g.offset);
            // The two sources and the destination all differ in pad and offset, so a mixed-up
            // stride or an assumed common alignment changes the result.
            TestPlane a(g.width, g.height, g.pad, g.offset, 1), b(g.width, g.height, g.pad + 1, g.offset + 2, 2);
            TestPlane got(g.width, g.height, g.pad + 2, g.offset + 1, 3), want = got;
            // Points the copy at its own storage; otherwise the scalar result would land in got
            // and each comparison would pass.
            want.data = want.storage.data() + g.offset + 1;

            AbsDifference(a.data, a.stride, b.data, b.stride, g.width, g.height, got.data, got.stride);
            scalar::AbsDifference(a.data, a.stride, b.data, b.stride, g.width, g.height, want.data, want.stride);
            EXPECT_TRUE(SameRows(got, want)) << "AbsDifference";

            for (BinaryOp op : {BinaryOp::And, BinaryOp::Maximum, BinaryOp::SaturatedAdd, BinaryOp::SaturatedSub}) {
                BinaryOperation(a.data, a.stride, b.data, b.stride, g.width, g.height, op, got.data, got.stride);
                scalar::BinaryOperation(a.data, a.stride, b.data, b.stride, g.width, g.height, op, want.data,
                                        want.stride);
                EXPECT_TRUE(SameRows(got, want)) << "op " << int(op);
            }
            // 0 and 255 are the ends of the range, and 127 and 128 lie on either side of the sign
            // bit, where a signed byte comparison would go wrong.
            for (int thr : {0, 1, 127, 128, 200, 255}) {
                Binarize(a.data, a.stride, g.width, g.height, uint8_t(thr), 255, 0, got.data, got.stride);
                scalar::Binarize(a.data, a.stride, g.width, g.height, uint8_t(thr), 255, 0, want.data, want.stride);
                EXPECT_TRUE(SameRows(got, want)) << "threshold " << thr;
            }
            // The whole plane, one that starts a pixel in, and one that sticks out on the left and
            // top and must be clipped. At width 1 the second has right below left and so is empty.
            const ImageRect rects[] = {{0, 0, int64_t(g.width), int64_t(g.height)},
                                       {1, 1, int64_t(g.width) - 1, int64_t(g.height)},
                                       {-5, -5, 1000, 1000}};
            for (const ImageRect& r : rects) {
                EXPECT_EQ(ValueSum(a.data, a.stride, g.width, g.height, r),
                          scalar::ValueSum(a.data, a.stride, g.width, g.height, r));
                EXPECT_EQ(SquareSum(a.data, a.stride, g.width, g.height, r),
                          scalar::SquareSum(a.data, a.stride, g.width, g.height, r));
            }
        }
    });
}

TEST(PixelOps, ArithmeticOfEachOperation) {
    struct Case {
        BinaryOp op;
        uint8_t a, b, want;
    };
    // And works on bits: 200 contains the bit worth 128 and 100 does not. The saturated operations
    // stop at the limits, so 200 + 100 gives 255 and 20 - 30 gives 0.
    const Case cases[] = {
        {BinaryOp::And, 0xF0, 0x3C, 0x30},
        {BinaryOp::And, 200, 128, 128},
        {BinaryOp::And, 100, 128, 0},
        {BinaryOp::Maximum, 3, 250, 250},
        {BinaryOp::SaturatedAdd, 200, 100, 255},
        {BinaryOp::SaturatedAdd, 20, 30, 50},
        {BinaryOp::SaturatedSub, 20, 30, 0},
        {BinaryOp::SaturatedSub, 200, 8, 192},
    };
    for (const Case& c : cases) {
        // 40 bytes: both the vector body and the tail see the values.
        std::vector<uint8_t> a(40, c.a), b(40, c.b), d(40, 7);
        // The output starts as 7, which no case expects, so a byte that was never written fails
        // the check.
        BinaryOperation(a.data(), 40, b.data(), 40, 40, 1, c.op, d.data(), 40);
        for (uint8_t v : d) ASSERT_EQ(v, c.want) << int(c.op) << " " << int(c.a) << " " << int(c.b);
    }
    // Each pair also appears in reverse order, since a plain byte subtraction would wrap for one
    // of the two: 10 - 250 gives 16, not 240.
    std::vector<uint8_t> a = {0, 255, 10, 250}, b = {255, 0, 250, 10}, d(4);
    AbsDifference(a.data(), 4, b.data(), 4, 4, 1, d.data(), 4);
    EXPECT_EQ(d, (std::vector<uint8_t>{255, 255, 240, 240}));
}

TEST(PixelOps, BinarizeIsStrictlyGreater) {
    std::vector<uint8_t> src(33), dst(33);
    // The values run from 90 to 122, so the threshold 100 itself occurs at index 10 and must give
    // 0. The 33rd byte lies beyond a 32-byte vector.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(90 + i);
    Binarize(src.data(), 33, 33, 1, 100, 255, 0, dst.data(), 33);
    for (size_t i = 0; i < src.size(); ++i) EXPECT_EQ(dst[i], src[i] > 100 ? 255 : 0) << i;
}

TEST(PixelOps, SumsOverARectangle) {
    // 5 x 4 image holding x + 10 y.
    std::vector<uint8_t> img(5 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) img[y * 5 + x] = uint8_t(x + 10 * y);
    // Columns 1 and 2 of rows 1 and 2 are inside; column 3 and row 3 are not.
    EXPECT_EQ(ValueSum(img.data(), 5, 5, 4, {1, 1, 3, 3}), uint64_t(11 + 12 + 21 + 22));
    EXPECT_EQ(SquareSum(img.data(), 5, 5, 4, {1, 1, 3, 3}), uint64_t(121 + 144 + 441 + 484));
    EXPECT_EQ(ValueSum(img.data(), 5, 5, 4, {3, 1, 2, 3}), 0u);  // right < left counts as empty
    // A large all-255 frame: the square sum exceeds 32 bits.
    std::vector<uint8_t> big(4096 * 300, 255);
    // The total is 79,902,720,000, over 18 times what 32 bits can hold. The cast comes first so
    // that the expected product is computed in 64 bits too.
    EXPECT_EQ(SquareSum(big.data(), 4096, 4096, 300, {0, 0, 4096, 300}), uint64_t(4096) * 300 * 65025);
}

TEST(PixelOps, BoundingRectOfValue) {
    std::vector<uint8_t> img(40 * 6, 0);
    img[2 * 40 + 3] = 1;
    img[4 * 40 + 35] = 1;
    img[1 * 40 + 20] = 2;
    ImageRect all{0, 0, 40, 6};
    // The matches are at (3, 2) and (35, 4), and the exclusive ends lie one further, at 36 and 5.
    // The 2 at (20, 1) must be ignored, or the top would become 1.
    EXPECT_EQ(BoundingRectOfValue(img.data(), 40, 40, 6, 1, all), (ImageRect{3, 2, 36, 5}));
    EXPECT_EQ(scalar::BoundingRectOfValue(img.data(), 40, 40, 6, 1, all), (ImageRect{3, 2, 36, 5}));
    // Only within the given rectangle.
    EXPECT_EQ(BoundingRectOfValue(img.data(), 40, 40, 6, 1, {0, 0, 30, 6}), (ImageRect{3, 2, 4, 3}));
    // A value that does not occur gives an empty rectangle.
    EXPECT_TRUE(BoundingRectOfValue(img.data(), 40, 40, 6, 9, all).Empty());
    // Randomised against the reference.
    TestPlane p(77, 9, 3, 1, 5, 3);
    for (uint8_t v = 0; v < 4; ++v) {
        // The region leaves a margin on all four sides of the 77 x 9 plane, so matches out there
        // must not widen the result.
        ImageRect r{2, 1, 70, 8};
        EXPECT_EQ(BoundingRectOfValue(p.data, p.stride, 77, 9, v, r),
                  scalar::BoundingRectOfValue(p.data, p.stride, 77, 9, v, r));
    }
}

TEST(CopyFill, FillFrameLeavesOnlyTheInnerRectangle) {
    std::vector<uint8_t> img(7 * 5, 9);
    // The given rectangle is the part to keep: columns 1 to 4 of rows 1 to 3 stay 9, and the
    // border around it becomes 2.
    FillFrame(img.data(), 7, 6, 5, {1, 1, 5, 4}, 2);  // stride 7, width 6: column 6 is padding
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const bool inner = x >= 1 && x < 5 && y >= 1 && y < 4;
            const uint8_t want = x == 6 ? 9 : (inner ? 9 : 2);
            EXPECT_EQ(img[y * 7 + x], want) << x << "," << y;
        }
}

TEST(CopyFill, FillPixelsWritesBytesInMemoryOrder) {
    std::vector<uint8_t> img(10 * 2, 0);
    const uint8_t px[3] = {1, 2, 3};
    // Three pixels of 3 bytes fill 9 bytes of each 10-byte row, so the last byte is padding and
    // must stay 0.
    FillPixels(img.data(), 10, 3, 2, px, 3);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 9; ++x) EXPECT_EQ(img[y * 10 + x], x % 3 + 1);
        EXPECT_EQ(img[y * 10 + 9], 0);
    }
}
