#include "tests/support/cpu_paths.h"
#include "imaging/resize.h"
#include "tests/imaging/test_pattern.h"

#include <gtest/gtest.h>

TEST(Resize, VectorPathsEqualScalar) {
    ForEachCpuPath([&] {
        struct Size {
            size_t sw, sh, dw, dh;
        };
        const Size sizes[] = {{7, 5, 3, 2},    {3, 3, 2, 2},    {16, 9, 40, 21}, {33, 17, 11, 6}, {20, 10, 13, 7},
                              {5, 4, 5, 4},    {34, 10, 17, 5}, {48, 6, 24, 3},  {9, 9, 6, 6},    {4, 4, 9, 7},
                              {99, 12, 66, 8}, {120, 9, 80, 6}, {26, 4, 13, 2},  {70, 6, 35, 3},  {2, 2, 1, 1}};
        for (ResizeMethod m : {ResizeMethod::Nearest, ResizeMethod::Bilinear, ResizeMethod::Area})
            for (size_t ch : {1, 3, 4})
                for (const Size& s : sizes) {
                    SCOPED_TRACE(testing::Message() << "method " << int(m) << " ch " << ch << " " << s.sw << "x" << s.sh
                                                    << "->" << s.dw << "x" << s.dh);
                    TestPlane src(s.sw * ch, s.sh, 3, 1, 31);
                    TestPlane got(s.dw * ch, s.dh, 2, 1, 32), want = got;
                    want.data = want.storage.data() + 1;
                    Resize(src.data, src.stride, s.sw, s.sh, got.data, got.stride, s.dw, s.dh, ch, m);
                    scalar::Resize(src.data, src.stride, s.sw, s.sh, want.data, want.stride, s.dw, s.dh, ch, m);
                    EXPECT_TRUE(SameRows(got, want));
                    sse::Resize(src.data, src.stride, s.sw, s.sh, got.data, got.stride, s.dw, s.dh, ch, m);
                    EXPECT_TRUE(SameRows(got, want)) << "128-bit path";
                }
    });
}

TEST(Resize, AreaDivisionIsExactForEveryRoundedQuotient) {
    // A 1 x n row shrunk to one pixel: the result is (sum + n / 2) / n for
    // every sum, including those exactly on a rounding boundary.
    for (size_t n : {3, 7, 250, 1000, 4093}) {
        std::vector<uint8_t> row(n, 0), out(1);
        for (size_t k = 0; k <= n; k += std::max<size_t>(1, n / 97)) {
            std::fill(row.begin(), row.end(), 0);
            for (size_t i = 0; i < k; ++i) row[i] = 255;
            for (int extra = 0; extra < 3 && k + extra < n; ++extra) row[k + extra] = uint8_t(extra * 100);
            uint64_t sum = 0;
            for (uint8_t v : row) sum += v;
            Resize(row.data(), n, n, 1, out.data(), 1, 1, 1, 1, ResizeMethod::Area);
            ASSERT_EQ(out[0], (sum + n / 2) / n) << "n=" << n << " sum=" << sum;
        }
    }
}

TEST(Resize, GoldenValues) {
    const std::vector<uint8_t> src2x2 = {10, 20, 30, 40};
    std::vector<uint8_t> out(16);
    // Nearest doubles every pixel.
    Resize(src2x2.data(), 2, 2, 2, out.data(), 4, 4, 4, 1, ResizeMethod::Nearest);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 10, 20, 20, 10, 10, 20, 20, 30, 30, 40, 40, 30, 30, 40, 40}));
    // Bilinear with aligned centres: 1/4 and 3/4 mixes inside, edges repeat.
    Resize(src2x2.data(), 2, 2, 2, out.data(), 4, 4, 4, 1, ResizeMethod::Bilinear);
    EXPECT_EQ(out, (std::vector<uint8_t>{10, 13, 18, 20, 15, 18, 23, 25, 25, 28, 33, 35, 30, 33, 38, 40}));
    // Area halving averages 2 x 2 blocks with rounding to nearest.
    const std::vector<uint8_t> src4x2 = {0, 1, 100, 200, 0, 0, 50, 51};
    std::vector<uint8_t> half(2);
    Resize(src4x2.data(), 4, 4, 2, half.data(), 2, 2, 1, 1, ResizeMethod::Area);
    EXPECT_EQ(half, (std::vector<uint8_t>{0, 100}));  // 1/4 -> 0, 401/4 = 100.25 -> 100
    // Area by 1.5: the middle destination pixel takes half of each of two source pixels.
    const std::vector<uint8_t> row3 = {0, 100, 200};
    std::vector<uint8_t> two(2);
    Resize(row3.data(), 3, 3, 1, two.data(), 2, 2, 1, 1, ResizeMethod::Area);
    EXPECT_EQ(two, (std::vector<uint8_t>{33, 167}));  // (2*0 + 1*100)/3, (1*100 + 2*200)/3
    // Channels stay apart.
    const std::vector<uint8_t> bgr = {10, 20, 30, 50, 60, 70};
    std::vector<uint8_t> one(3);
    Resize(bgr.data(), 6, 2, 1, one.data(), 3, 1, 1, 3, ResizeMethod::Area);
    EXPECT_EQ(one, (std::vector<uint8_t>{30, 40, 50}));
}
