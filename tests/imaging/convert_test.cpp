/*
 * Checks the pixel conversions against three kinds of reference: the scalar versions, fixed-point
 * formulas restated in this test, and buffers that end at a guard page. Conversions lists
 * functions of one common signature, so the geometry test and the guard test can loop over the
 * same table. ForEachCpuPath repeats the vector comparisons for the CPU paths it selects. Results
 * must match to the last bit, so any change of rounding in a kernel shows up here.
 */
#include "tests/support/cpu_paths.h"
#include "imaging/convert.h"
#include "tests/imaging/guarded_buffer.h"
#include "tests/imaging/test_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

// The fixed-point formulas written out once more, independently of the kit.
std::array<uint8_t, 3> Bt601(int y, int u, int v) {
    auto c = [](int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
    // Removes the offsets first: luma black is 16 and neutral chroma is 128.
    const int Y = y - 16, U = u - 128, V = v - 128;
    // Returns blue, green, red. The factors are scaled by 2^13 = 8192, and adding 4096 rounds to
    // nearest before the shift. With neutral chroma, y = 235 gives (9539 * 219 + 4096) >> 13 =
    // 255. Clamping comes last because strong chroma pushes results below 0 or above 255.
    return {c((9539 * Y + 16525 * U + 4096) >> 13), c((9539 * Y - 3209 * U - 6660 * V + 4096) >> 13),
            c((9539 * Y + 13075 * V + 4096) >> 13)};
}

uint8_t LumaOf(int b, int g, int r) {
    // The weights add up to 16384 = 2^14, so equal channels keep their value and white stays 255
    // without a clamp. The 8192 is half a unit, for rounding.
    return static_cast<uint8_t>((1868 * b + 9617 * g + 4899 * r + 8192) >> 14);
}

// A conversion as the tests drive it: source and destination bytes per pixel.
struct Conversion {
    const char* name;
    // Tests multiply these by the width to get row lengths, so a wrong number here would make a
    // buffer too short or hide an overrun.
    size_t srcBytes, dstBytes;
    // Arguments are source, source stride, width, height, destination and destination stride, for
    // both functions.
    std::function<void(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t)> fast, ref;
};

std::vector<Conversion> Conversions() {
    using namespace std::placeholders;
    // BgrToBgra takes an extra alpha value, so bind fixes it at 200 to fit the common signature.
    // The sse entries are called by name, so they are compared whichever path the plain names
    // take.
    return {
        {"BgrToGray", 3, 1, BgrToGray, scalar::BgrToGray},
        {"RgbToGray", 3, 1, RgbToGray, scalar::RgbToGray},
        {"BgraToGray", 4, 1, BgraToGray, scalar::BgraToGray},
        {"GrayToBgr", 1, 3, GrayToBgr, scalar::GrayToBgr},
        {"BgrToRgb", 3, 3, BgrToRgb, scalar::BgrToRgb},
        {"BgraToBgr", 4, 3, BgraToBgr, scalar::BgraToBgr},
        {"RgbaToBgr", 4, 3, RgbaToBgr, scalar::RgbaToBgr},
        {"BgrToBgra", 3, 4, std::bind(BgrToBgra, _1, _2, _3, _4, _5, _6, 200),
         std::bind(scalar::BgrToBgra, _1, _2, _3, _4, _5, _6, 200)},
        {"UyvyToBgr", 2, 3, UyvyToBgr, scalar::UyvyToBgr},
        {"Yuy2ToBgr", 2, 3, Yuy2ToBgr, scalar::Yuy2ToBgr},
        {"sse::UyvyToBgr", 2, 3, sse::UyvyToBgr, scalar::UyvyToBgr},
        {"sse::Yuy2ToBgr", 2, 3, sse::Yuy2ToBgr, scalar::Yuy2ToBgr},
        {"UyvyToGray", 2, 1, UyvyToGray, scalar::UyvyToGray},
        {"Yuy2ToGray", 2, 1, Yuy2ToGray, scalar::Yuy2ToGray},
    };
}

}  // namespace

TEST(Convert, VectorPathsEqualScalarOnEveryGeometry) {
    ForEachCpuPath([&] {
        for (const Conversion& c : Conversions())
            for (const Geometry& g : Geometries())
                for (size_t w : {g.width, g.width + 16, g.width + 35, g.width + 70}) {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " width=" << w << " pad=" << g.pad << " off=" << g.offset);
                    TestPlane src(w * c.srcBytes, g.height, g.pad, g.offset, 41);
                    // The destination gets another padding and offset than the source, so the two
                    // are not aligned alike. Starting want as a copy of got gives both the same
                    // bytes before conversion.
                    TestPlane got(w * c.dstBytes, g.height, g.pad + 3, g.offset + 1, 42), want = got;
                    // Points the copy at its own storage, at the same offset as got. If it still
                    // aimed into got, both conversions would write one buffer and the comparison
                    // would prove nothing.
                    want.data = want.storage.data() + g.offset + 1;
                    c.fast(src.data, src.stride, w, g.height, got.data, got.stride);
                    c.ref(src.data, src.stride, w, g.height, want.data, want.stride);
                    ASSERT_TRUE(SameRows(got, want));
                }
    });
}

TEST(Convert, PlanarYuvVectorEqualsScalar) {
    ForEachCpuPath([&] {
        for (size_t w : {1, 2, 15, 16, 17, 33, 64, 101}) {
            // An odd width still needs a chroma sample for its last pixel, so the count rounds up:
            // 17 pixels use 9 samples.
            const size_t cw = (w + 1) / 2, h = 3;
            // Each plane has its own padding and offset, so mixing up two strides would read the
            // wrong samples.
            TestPlane y(w, h, 3, 1, 51), u(cw, h, 1, 2, 52), v(cw, h, 5, 3, 53);
            TestPlane got(3 * w, h, 2, 1, 54), want = got;
            want.data = want.storage.data() + 1;
            Yuv422pToBgr(y.data, y.stride, u.data, u.stride, v.data, v.stride, w, h, got.data, got.stride);
            scalar::Yuv422pToBgr(y.data, y.stride, u.data, u.stride, v.data, v.stride, w, h, want.data, want.stride);
            EXPECT_TRUE(SameRows(got, want)) << "width " << w;
        }
    });
}

TEST(Convert, LumaWeightsMatchTheFormula) {
    struct Case {
        uint8_t b, g, r;
    };
    const Case cases[] = {{0, 0, 0},   {255, 255, 255}, {100, 150, 200}, {255, 0, 0},
                          {0, 255, 0}, {0, 0, 255},     {1, 2, 3}};
    for (const Case& k : cases) {
        // 40 pixels so both the vector body and the tail compute the value.
        std::vector<uint8_t> bgr(40 * 3), rgb(40 * 3), gray(40), gray2(40);
        for (int i = 0; i < 40; ++i) {
            bgr[3 * i] = k.b, bgr[3 * i + 1] = k.g, bgr[3 * i + 2] = k.r;
            rgb[3 * i] = k.r, rgb[3 * i + 1] = k.g, rgb[3 * i + 2] = k.b;
        }
        BgrToGray(bgr.data(), 120, 40, 1, gray.data(), 40);
        RgbToGray(rgb.data(), 120, 40, 1, gray2.data(), 40);
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(gray[i], LumaOf(k.b, k.g, k.r)) << int(k.b) << "," << int(k.g) << "," << int(k.r);
            // The same colour with its bytes in the opposite order must give the same gray.
            ASSERT_EQ(gray2[i], gray[i]);
        }
    }
    EXPECT_EQ(LumaOf(255, 255, 255), 255);
    // Traced: 1868 * 100 + 9617 * 150 + 4899 * 200 = 2609150; adding 8192 and shifting right by 14
    // gives 159.
    EXPECT_EQ(LumaOf(100, 150, 200), 159);
}

TEST(Convert, PackedYuvMatchesBt601OverAllLumaAndAChromaGrid) {
    // One row per (U, V) pair; Y runs over all 256 values along the row.
    std::vector<std::pair<int, int>> uv;
    // Steps of 15 hit both ends of the range, since 17 * 15 = 255, so the extreme chroma values
    // that force clamping are included.
    for (int u = 0; u < 256; u += 15)
        for (int v = 0; v < 256; v += 15) uv.push_back({u, v});
    uv.push_back({255, 255});
    const size_t w = 256, h = uv.size();
    std::vector<uint8_t> uyvy(w * 2 * h), yuy2(w * 2 * h), out1(w * 3 * h), out2(w * 3 * h);
    for (size_t r = 0; r < h; ++r)
        for (size_t x = 0; x < w; x += 2) {
            // Four bytes carry two pixels that share one U and one V, which is why x advances by
            // two while the byte offset is 2 * x.
            uint8_t* a = &uyvy[r * 2 * w + 2 * x];
            uint8_t* b = &yuy2[r * 2 * w + 2 * x];
            a[0] = uint8_t(uv[r].first), a[1] = uint8_t(x), a[2] = uint8_t(uv[r].second), a[3] = uint8_t(x + 1);
            b[0] = uint8_t(x), b[1] = uint8_t(uv[r].first), b[2] = uint8_t(x + 1), b[3] = uint8_t(uv[r].second);
        }
    UyvyToBgr(uyvy.data(), 2 * w, w, h, out1.data(), 3 * w);
    Yuy2ToBgr(yuy2.data(), 2 * w, w, h, out2.data(), 3 * w);
    for (size_t r = 0; r < h; ++r)
        for (size_t x = 0; x < w; ++x) {
            const auto want = Bt601(int(x), uv[r].first, uv[r].second);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ(out1[r * 3 * w + 3 * x + c], want[c]) << "uyvy x=" << x << " row=" << r << " c=" << c;
                ASSERT_EQ(out2[r * 3 * w + 3 * x + c], want[c]) << "yuy2 x=" << x << " row=" << r << " c=" << c;
            }
        }
}

TEST(Convert, Yuy2DirectEqualsSplitIntoPlanesThenPlanar) {
    const size_t w = 38, h = 4, cw = w / 2;
    TestPlane src(2 * w, h, 6, 1, 61);
    std::vector<uint8_t> Y(w * h), U(cw * h), V(cw * h), a(3 * w * h), b(3 * w * h);
    for (size_t r = 0; r < h; ++r)
        for (size_t j = 0; j < w; j += 2) {
            // One group covers pixels j and j + 1 in the order Y, U, Y, V. The even width of 38
            // leaves no group half filled.
            const uint8_t* p = src.Row(r) + 2 * j;
            Y[r * w + j] = p[0], U[r * cw + j / 2] = p[1], Y[r * w + j + 1] = p[2], V[r * cw + j / 2] = p[3];
        }
    Yuy2ToBgr(src.data, src.stride, w, h, a.data(), 3 * w);
    Yuv422pToBgr(Y.data(), w, U.data(), cw, V.data(), cw, w, h, b.data(), 3 * w);
    EXPECT_EQ(a, b);
}

TEST(Convert, LumaStretchEdgeValues) {
    // Y in the luma bytes: 0..16 -> 0, 235..255 -> 255, 126 -> 128.
    std::vector<uint8_t> uyvy(256 * 2), yuy2(256 * 2), g1(256), g2(256);
    for (int x = 0; x < 256; ++x) {
        // The chroma byte is a constant 77, so a kernel that picked the wrong byte of the pair
        // would return the same gray everywhere.
        uyvy[2 * x] = 77, uyvy[2 * x + 1] = uint8_t(x);
        yuy2[2 * x] = uint8_t(x), yuy2[2 * x + 1] = 77;
    }
    UyvyToGray(uyvy.data(), 512, 256, 1, g1.data(), 256);
    Yuy2ToGray(yuy2.data(), 512, 256, 1, g2.data(), 256);
    for (int x = 0; x < 256; ++x) {
        // At 126 this gives (110 * 298 + 128) >> 8 = 128. The upper limit is needed because 236
        // would already give 256, which does not fit a byte.
        const int want = x <= 16 ? 0 : x >= 235 ? 255 : ((x - 16) * 298 + 128) >> 8;
        EXPECT_EQ(g1[x], want) << x;
        EXPECT_EQ(g2[x], want) << x;
    }
    EXPECT_EQ(g1[126], 128);
}

TEST(Convert, OddWidthPackedRowsStopAtTheRowEnd) {
    for (size_t w : {1, 3, 17, 33}) {
        SCOPED_TRACE(testing::Message() << "width " << w);
        // One row of exactly 2 x width bytes, ending at a guard page.
        GuardedBuffer row(2 * w);
        // Neighbouring bytes differ by 7, so taking U, V or Y from the wrong position changes the
        // result.
        for (size_t i = 0; i < 2 * w; ++i) row.data()[i] = uint8_t(40 + 7 * i);
        std::vector<uint8_t> bgr(3 * w), gray(w);
        UyvyToBgr(row.data(), 2 * w, w, 1, bgr.data(), 3 * w);
        const uint8_t* last = row.data() + 2 * (w - 1);
        // The last pixel of an odd UYVY row has U and Y but no V, so V comes from the pair before
        // it, or is the neutral 128 when there is none. For width 3 the last pixel has U = 68 and
        // Y = 75, and borrows V = 54 from byte 2.
        const int vPrev = w >= 3 ? row.data()[2 * (w - 3) + 2] : 128;
        EXPECT_EQ(std::vector<uint8_t>(bgr.end() - 3, bgr.end()),
                  (std::vector<uint8_t>{Bt601(last[1], last[0], vPrev)[0], Bt601(last[1], last[0], vPrev)[1],
                                        Bt601(last[1], last[0], vPrev)[2]}));
        Yuy2ToBgr(row.data(), 2 * w, w, 1, bgr.data(), 3 * w);
        // In YUY2 order V is the fourth byte of the group, so width 3 borrows byte 3, which is 61.
        const int vPrev2 = w >= 3 ? row.data()[2 * (w - 3) + 3] : 128;
        const auto want = Bt601(last[0], last[1], vPrev2);
        EXPECT_EQ(std::vector<uint8_t>(bgr.end() - 3, bgr.end()), (std::vector<uint8_t>{want[0], want[1], want[2]}));
        // The gray values are not compared here; these two calls only have to finish without
        // reading past the row.
        UyvyToGray(row.data(), 2 * w, w, 1, gray.data(), w);
        Yuy2ToGray(row.data(), 2 * w, w, 1, gray.data(), w);
    }
}

TEST(Convert, EveryKernelStaysInsideAGuardedRow) {
    // The source row ends at a guard page; vector steps must not read past it.
    for (const Conversion& c : Conversions())
        for (size_t w : {1, 5, 16, 17, 21, 47, 64, 65, 97}) {
            GuardedBuffer src(w * c.srcBytes);
            std::memset(src.data(), 99, src.size());
            // The destination is guarded too, at its exact size, so a vector store that runs over
            // the end is caught as well as a load.
            GuardedBuffer dst(w * c.dstBytes);
            c.fast(src.data(), w * c.srcBytes, w, 1, dst.data(), w * c.dstBytes);
            // Getting this far is the result: touching a guard page would have ended the process,
            // and pixel values are not examined.
            SUCCEED() << c.name;
        }
}

TEST(Convert, SwapRunsInPlaceAndRoundTrips) {
    TestPlane p(3 * 37, 3, 2, 1, 71);
    // Keeps the whole storage, including padding and the bytes before the first row.
    std::vector<uint8_t> orig(p.storage);
    // Source and destination are the same memory, so the kernel must load a group of pixels
    // completely before it stores any of it.
    BgrToRgb(p.data, p.stride, 37, 3, p.data, p.stride);
    for (size_t y = 0; y < 3; ++y)
        for (size_t x = 0; x < 37; ++x) {
            // The first row starts some bytes into the storage, so that distance is added to find
            // the same pixel in the saved copy.
            const uint8_t* o = orig.data() + (p.data - p.storage.data()) + y * p.stride + 3 * x;
            ASSERT_EQ(p.Row(y)[3 * x], o[2]);
            ASSERT_EQ(p.Row(y)[3 * x + 1], o[1]);
            ASSERT_EQ(p.Row(y)[3 * x + 2], o[0]);
        }
    BgrToRgb(p.data, p.stride, 37, 3, p.data, p.stride);
    // A second swap restores the order. Comparing the full storage also proves that neither pass
    // altered the padding.
    EXPECT_EQ(p.storage, orig);
}
