/*
 * Row kernels are checked first, against plain scalar formulas on random bytes and over a range of
 * row widths, within ForEachCpuPath. After that, whole frames go through a Detector, and the
 * difference image it leaves behind is read through View after each ProcessFrame call. Small
 * scenes pin down one behaviour at a time: the median, the threshold, the masks, the accumulation
 * window, hit suppression and the adaptive threshold. At the end a plain model of the stage runs
 * beside the detector on the same frames. Both carry state from frame to frame, so the order and
 * number of frames in a test decide what it expects.
 */
#include "tests/support/cpu_paths.h"
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "capture/detector/difference_kernels.h"
#include "tests/capture/detector/detector_scene.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace Simd::Motion::Detector;
using detector_scene::At;
using detector_scene::FillRect;
using detector_scene::MakeFrame;

namespace {

// ---- kernels against plain references ----

uint8_t ReferenceMedian(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e) {
    // With five values sorted, index 2 has two on either side: 9, 0, 7, 0, 3 sorts to 0, 0, 3, 7,
    // 9 and gives 3.
    uint8_t v[5] = {a, b, c, d, e};
    std::sort(v, v + 5);
    return v[2];
}

// The parameter is the row width in pixels.
class KernelWidths : public ::testing::TestWithParam<int64_t> {};

TEST_P(KernelWidths, MedianEqualsSortedMiddleWithRepeatedEdges) {
    ForEachCpuPath([&] {
        const int64_t n = GetParam();
        // Seeding with the width gives each width its own bytes and repeats them on every run and
        // every CPU path, so a failure can be reproduced.
        std::mt19937 rng(static_cast<unsigned>(n));
        std::vector<uint8_t> up(n), mid(n), down(n), out(n);
        for (int64_t x = 0; x < n; ++x) {
            up[x] = static_cast<uint8_t>(rng());
            mid[x] = static_cast<uint8_t>(rng());
            down[x] = static_cast<uint8_t>(rng());
        }
        // Both kernels get the same input. The output is cleared before each, so that bytes
        // written by the first cannot pass for results of the second.
        for (auto median : {&PlusMedianRow, &sse2::PlusMedianRow}) {
            std::fill(out.begin(), out.end(), 0);
            median(up.data(), mid.data(), down.data(), out.data(), n);
            for (int64_t x = 0; x < n; ++x) {
                // Beyond either end the edge pixel is repeated. At width 1 both neighbours are the
                // pixel itself, so three of the five inputs are equal and the median must be
                // mid[0], whatever lies above and below.
                const uint8_t left = mid[std::max<int64_t>(x - 1, 0)], right = mid[std::min(x + 1, n - 1)];
                ASSERT_EQ(out[x], ReferenceMedian(up[x], down[x], left, right, mid[x])) << "x=" << x;
            }
        }
    });
}

TEST_P(KernelWidths, DifferenceMaskAndMaximum) {
    ForEachCpuPath([&] {
        const int64_t n = GetParam();
        std::mt19937 rng(static_cast<unsigned>(n) + 1);
        std::vector<uint8_t> cur(n), last(n), mask(n), prev(n), out(n);
        for (int64_t x = 0; x < n; ++x) {
            cur[x] = static_cast<uint8_t>(rng());
            last[x] = static_cast<uint8_t>(rng());
            // About a third of the mask bytes are 0, the others 255 or 128. The value 128 passes
            // only the top bit, which tells a bitwise AND from a mask that merely switches pixels
            // on and off.
            mask[x] = static_cast<uint8_t>(rng() % 3 == 0 ? 0 : (rng() % 2 ? 255 : 128));
            prev[x] = static_cast<uint8_t>(rng());
        }
        // The bits of form choose the variant: bit 0 passes a mask, bit 1 a previous row, bit 2
        // takes the sse2 kernel. Form 5, for example, is sse2 with a mask and no previous row. An
        // input that is left out is passed as null.
        for (int form = 0; form < 8; ++form) {
            const bool useMask = form & 1, usePrev = form & 2;
            // The kernel overwrites this row with the current one, as asserted below. Without a
            // fresh copy, each form after the first would compare the current row with itself and
            // see only zeros.
            std::vector<uint8_t> l = last;
            std::fill(out.begin(), out.end(), 0);
            (form & 4 ? &sse2::DiffMaskMaxRow : &DiffMaskMaxRow)(cur.data(), l.data(), useMask ? mask.data() : nullptr,
                                                                 usePrev ? prev.data() : nullptr, out.data(), n);
            for (int64_t x = 0; x < n; ++x) {
                // The mask applies to the difference alone, before the maximum is taken. With cur
                // 10, last 200 and mask 128 the difference 190 becomes 128, and an unmasked prev
                // of 150 then wins.
                const int d = std::abs(int(cur[x]) - int(last[x])) & (useMask ? mask[x] : 255);
                ASSERT_EQ(out[x], std::max<int>(d, usePrev ? prev[x] : 0)) << "x=" << x << " form " << form;
                ASSERT_EQ(l[x], cur[x]);
            }
            // The output may hold bytes from prev that the mask would remove, so a row can be
            // non-zero and still have nothing lit under the mask. The result must therefore come
            // from the masked bytes.
            EXPECT_EQ(AnyMaskedRow(out.data(), useMask ? mask.data() : nullptr, n),
                      std::any_of(out.begin(), out.end(),
                                  [&, i = 0](uint8_t v) mutable { return (v & (useMask ? mask[i++] : 255)) != 0; }));
        }
    });
}

TEST_P(KernelWidths, HitMapAddsDecaysAndSuppresses) {
    ForEachCpuPath([&] {
        const int64_t n = GetParam();
        std::mt19937 rng(static_cast<unsigned>(n) + 2);
        std::vector<uint8_t> diff(n), hit(n);
        for (int64_t x = 0; x < n; ++x) {
            diff[x] = rng() % 2 ? 255 : 0;
            hit[x] = static_cast<uint8_t>(rng());
        }
        // The kernels change both rows in place. These copies restore the input for the second
        // kernel and are what the expected values are computed from.
        const auto oldDiff = diff, oldHit = hit;
        for (auto hitMap : {&HitMapRow, &sse2::HitMapRow}) {
            diff = oldDiff;
            hit = oldHit;
            hitMap(diff.data(), hit.data(), n, 8, 2, 95);
            for (int64_t x = 0; x < n; ++x) {
                // The sum saturates at 255 before the decay is taken off: 250 + 8 is held at 255
                // and ends at 253. At the low end an unlit pixel with 1 hit stops at 0 and does
                // not wrap round.
                const int h = std::max(std::min(oldHit[x] + (oldDiff[x] ? 8 : 0), 255) - 2, 0);
                ASSERT_EQ(hit[x], h);
                // Suppression looks at the count after the decay, and the limit is strict. A lit
                // pixel with 89 old hits reaches 95 and stays; with 90 it reaches 96 and is
                // cleared.
                ASSERT_EQ(diff[x], h > 95 ? 0 : oldDiff[x]);
            }
        }
    });
}

TEST_P(KernelWidths, NextNonZeroFindsTheFirstLitByte) {
    ForEachCpuPath([&] {
        const int64_t n = GetParam();
        std::vector<uint8_t> row(n + 1, 0);
        row[n] = 7;  // beyond the range: never reported
        EXPECT_EQ(NextNonZero(row.data(), 0, n), n);
        // First, middle and last byte; at width 1 all three are index 0.
        for (int64_t at : {int64_t{0}, n / 2, n - 1}) {
            std::fill(row.begin(), row.begin() + n, 0);
            row[at] = 1;
            EXPECT_EQ(NextNonZero(row.data(), 0, n), at);
            // Starting just past the lit byte must give n, the answer for nothing found. When the
            // lit byte is the last one, this range is empty and begins at the 7 behind the row.
            EXPECT_EQ(NextNonZero(row.data(), at + 1, n), n);
            // The byte at this index is lit but outside the empty range, so the end of the range
            // comes back.
            EXPECT_EQ(NextNonZero(row.data(), at, at), at) << "empty range";
        }
    });
}

// 15, 16 and 17 lie on either side of a 16-byte vector, and 64 and 65 on either side of four of
// them. Widths 1 to 3 leave a row too short for even one vector.
INSTANTIATE_TEST_SUITE_P(Widths, KernelWidths, ::testing::Values(1, 2, 3, 15, 16, 17, 33, 64, 65, 1921));

// ---- the stage through the detector ----

struct Pair {
    Detector d;
    explicit Pair(const DetectorOptions& o) { d.SetOptions(o); }
    // The return value is dropped, as these tests look only at the difference image and at the
    // detector's counters.
    void Run(const std::shared_ptr<Simd::Motion::vtFrame>& f, double t) { d.ProcessFrame(f, t); }
    // Counts the non-zero pixels over the whole working size, so a result of 0 rules out stray
    // pixels anywhere in the image.
    int Lit() {
        int n = 0;
        for (int64_t y = 0; y < View(d).geometry().workSize.height; ++y)
            for (int64_t x = 0; x < View(d).geometry().workSize.width; ++x)
                n += At(View(d).difference().diff, x, y) != 0;
        return n;
    }
};

TEST(Difference, StillSceneAndFirstFrameGiveNothing) {
    Pair p(detector_scene::PlainOptions());
    auto sky = MakeFrame(64, 48, 30);
    FillRect(*sky, 10, 10, 20, 20, 200);
    p.Run(sky, 1.0);
    EXPECT_EQ(p.Lit(), 0);
    EXPECT_EQ(p.d.MovingRegionCount(), 0u);
    // This is a new frame with equal pixels, not the same object again, so the zero below comes
    // from comparing contents.
    auto same = MakeFrame(64, 48, 30);
    FillRect(*same, 10, 10, 20, 20, 200);
    p.Run(same, 1.04);
    EXPECT_EQ(p.Lit(), 0);
    EXPECT_EQ(p.d.MovingRegionCount(), 0u);
}

// After frames withheld as damaged, the next frame is compared with none
// before it; the one after it is compared with it.
TEST(Difference, ARestartComparesTheNextFrameWithNothing) {
    Pair p(detector_scene::PlainOptions());
    p.Run(MakeFrame(64, 48, 30), 1.0);
    auto patched = MakeFrame(64, 48, 30);
    FillRect(*patched, 10, 10, 20, 20, 200);
    // Without the restart the square would differ from the frame at 1.0 by 170 and light up at
    // 1.2.
    p.d.RestartDifference();
    p.Run(patched, 1.2);
    EXPECT_EQ(p.Lit(), 0);
    auto same = MakeFrame(64, 48, 30);
    FillRect(*same, 10, 10, 20, 20, 200);
    p.Run(same, 1.24);
    EXPECT_EQ(p.Lit(), 0);
    // The comparison is working again: the square has left columns 10 to 19 and appeared at 40 to
    // 49, so both places differ from the frame before.
    auto moved = MakeFrame(64, 48, 30);
    FillRect(*moved, 40, 10, 50, 20, 200);
    p.Run(moved, 1.28);
    EXPECT_GT(p.Lit(), 0);
}

// Differences are kept over a window of frames. At a restart the window is
// emptied: what moved just before the withheld frames must not show again
// after them, standing where it was, as if it had stood still.
TEST(Difference, ARestartEmptiesTheWindowOfKeptDifferences) {
    DetectorOptions o = detector_scene::PlainOptions();
    // With a window of two, the difference seen at 1.04 would be held into the next one if the
    // restart did not empty the window.
    o.AccumFrames = 2;
    for (bool beforeThreshold : {true, false}) {
        SCOPED_TRACE(beforeThreshold ? "kept before the threshold" : "kept after it");
        o.AccumBeforeBinarize = beforeThreshold;
        Pair p(o);
        p.Run(MakeFrame(64, 48, 30), 1.0);
        auto lit = MakeFrame(64, 48, 30);
        FillRect(*lit, 10, 10, 20, 20, 200);
        p.Run(lit, 1.04);
        ASSERT_GT(p.Lit(), 0);
        p.d.RestartDifference();
        // Both frames are plain background. Any pixel lit after them could only be a kept
        // difference from the square at 1.04.
        p.Run(MakeFrame(64, 48, 30), 1.2);
        p.Run(MakeFrame(64, 48, 30), 1.24);
        EXPECT_EQ(p.Lit(), 0);
        // Windows go on after it: a window's second frame keeps what its
        // first saw.
        for (double t : {1.28, 1.32}) {
            // Both passes draw the same square, so the frame at 1.32 has no difference of its own.
            // The pixel checked after the loop, inside the square, can be lit only by what was
            // kept from 1.28.
            auto moved = MakeFrame(64, 48, 30);
            FillRect(*moved, 40, 10, 50, 20, 200);
            p.Run(moved, t);
        }
        EXPECT_GT(At(View(p.d).difference().diff, 45, 15), 0);
    }
}

struct ShapeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table must capture nothing.
    void (*draw)(Simd::Motion::vtFrame&);
    int64_t x, y;  // a pixel of the shape's middle
    bool survives;
};

class MedianShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(MedianShapes, PlusMedianKeepsWideAndHorizontalLinesButNotSpecks) {
    const ShapeCase c = GetParam();
    Pair p(detector_scene::PlainOptions());
    p.Run(MakeFrame(64, 48), 1.0);
    auto f = MakeFrame(64, 48);
    c.draw(*f);
    p.Run(f, 1.04);
    EXPECT_EQ(At(View(p.d).difference().diff, c.x, c.y) != 0, c.survives) << c.name;
    // For a shape that must vanish, one dark pixel is not enough: no other part of it may remain
    // either.
    if (!c.survives) {
        EXPECT_EQ(p.Lit(), 0) << c.name;
    }
}

// The median needs three lit values of five. A lone pixel brings one, itself; a pixel inside a
// horizontal line brings three, with its left and right neighbours. In the two-pixel vertical line
// each pixel above the last row has itself, its partner and the pixel below, which is enough even
// when the row above is dark.
INSTANTIATE_TEST_SUITE_P(
    Shapes, MedianShapes,
    ::testing::Values(
        ShapeCase{"lone pixel", [](Simd::Motion::vtFrame& f) { At(f, 30, 20) = 200; }, 30, 20, false},
        ShapeCase{"diagonal",
                  [](Simd::Motion::vtFrame& f) {
                      // The checked pixel 27, 17 is drawn at i = 7. Its four direct neighbours
                      // stay dark, because the line only touches at corners.
                      for (int i = 0; i < 15; ++i) At(f, 20 + i, 10 + i) = 200;
                  },
                  27, 17, false},
        ShapeCase{"horizontal line", [](Simd::Motion::vtFrame& f) { FillRect(f, 10, 20, 40, 21, 200); }, 25, 20, true},
        // Each row sees the filtered row above: erased from its top end down.
        ShapeCase{"vertical line", [](Simd::Motion::vtFrame& f) { FillRect(f, 30, 5, 31, 40, 200); }, 30, 30, false},
        ShapeCase{"two-pixel vertical line", [](Simd::Motion::vtFrame& f) { FillRect(f, 30, 5, 32, 40, 200); }, 31, 30,
                  true}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter's name, so spaces
        // and hyphens have to be replaced.
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

// The checked pixels lie well inside their squares, where all five inputs of the median are equal.
// The median thus leaves the differences of 40 and 41 as they are, and the threshold alone
// decides.
TEST(Difference, ThresholdIsStrict) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.brightThreshold = 40;
    Pair p(o);
    p.Run(MakeFrame(64, 48, 10), 1.0);
    auto f = MakeFrame(64, 48, 10);
    FillRect(*f, 5, 5, 15, 15, 50);   // difference 40: not above
    FillRect(*f, 30, 5, 40, 15, 51);  // difference 41
    p.Run(f, 1.04);
    EXPECT_EQ(At(View(p.d).difference().diff, 10, 10), 0);
    EXPECT_EQ(At(View(p.d).difference().diff, 35, 10), 255);
}

TEST(Difference, ChangesOutsideTheRegionOfInterestAreMasked) {
    DetectorOptions o = detector_scene::PlainOptions();
    Pair p(o);
    DetectorModel m;
    // The corners are given in coordinates from -1 to 1, not in pixels. The edge at 0 falls on
    // column 32 of 64, so the first square is inside and the second outside.
    m.roi = {{-1, 1}, {0, 1}, {0, -1}, {-1, -1}};  // left half
    p.d.SetModel(std::move(m));
    p.Run(MakeFrame(64, 48), 1.0);
    auto f = MakeFrame(64, 48);
    FillRect(*f, 5, 5, 15, 15, 200);
    FillRect(*f, 45, 5, 55, 15, 200);
    p.Run(f, 1.04);
    EXPECT_EQ(At(View(p.d).difference().diff, 10, 10), 255);
    EXPECT_EQ(At(View(p.d).difference().diff, 50, 10), 0);
}

TEST(Difference, SameSizeMaskIsAppliedBitwise) {
    Pair p(detector_scene::PlainOptions());
    DetectorModel m;
    m.mask = Image(64, 48, 1);
    // Rows are filled one by one through the stride, which may be larger than the 64 pixels of a
    // row.
    for (uint64_t y = 0; y < 48; ++y) std::memset(m.mask.data + y * m.mask.stride, 128, 64);
    p.d.SetModel(std::move(m));
    p.Run(MakeFrame(64, 48), 1.0);
    auto f = MakeFrame(64, 48);
    FillRect(*f, 5, 5, 15, 15, 100);   // 100 & 128 = 0
    FillRect(*f, 30, 5, 40, 15, 200);  // 200 & 128 = 128
    p.Run(f, 1.04);
    EXPECT_EQ(At(View(p.d).difference().diff, 10, 10), 0);
    EXPECT_EQ(At(View(p.d).difference().diff, 35, 10), 255);
}

// Blob i sits at column 6 + 8i; frame i shows blob i, so difference i lights blobs i-1 and i.
std::shared_ptr<Simd::Motion::vtFrame> BlobFrame(int i) {
    auto f = MakeFrame(96, 24);
    // Blobs are 4 pixels wide with 4 dark columns between them, so neighbours never merge. Column
    // 8 + 8i, used in the checks, lies within blob i.
    FillRect(*f, 6 + 8 * i, 8, 10 + 8 * i, 12, 200);
    return f;
}

// The parameter is AccumBeforeBinarize: whether raw differences or thresholded pixels are kept.
// The window must behave the same either way.
class Accumulation : public ::testing::TestWithParam<bool> {};

TEST_P(Accumulation, WindowRestartsEveryAccumFrames) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.AccumFrames = 3;
    o.AccumBeforeBinarize = GetParam();
    Pair p(o);
    p.Run(BlobFrame(0), 1.0);
    // Blob 0 is lit by difference 1 and held through the window of differences 1 .. 3.
    const bool expected[] = {true, true, true, false, false, false};
    for (int i = 1; i <= 6; ++i) {
        p.Run(BlobFrame(i), 1.0 + 0.04 * i);
        // Difference 4 opens the second window and replaces what was kept, so blob 0 goes out
        // there, although nothing else has changed at its place.
        EXPECT_EQ(At(View(p.d).difference().diff, 8, 10) != 0, expected[i - 1]) << "difference " << i;
        EXPECT_NE(At(View(p.d).difference().diff, 8 + 8 * i, 10), 0) << "difference " << i;
    }
    // Difference 5 restarted nothing: blob 3 is held from difference 4 on.
    EXPECT_NE(At(View(p.d).difference().diff, 8 + 8 * 3, 10), 0);
}

INSTANTIATE_TEST_SUITE_P(BeforeAndAfterThreshold, Accumulation, ::testing::Bool());

struct HitCase {
    int threshold;
    int firstRemoved;  // 1-based difference from which a steady flicker is removed
};

class PersistentHits : public ::testing::TestWithParam<HitCase> {};

TEST_P(PersistentHits, SteadyFlickerIsSuppressed) {
    const HitCase c = GetParam();
    DetectorOptions o = detector_scene::PlainOptions();
    o.hitAccumIncrement = 8;
    o.hitAccumDecay = 2;
    // The run has only 14 differences, so the decay never comes due and the hits simply grow by 8
    // a difference.
    o.hitAccumDecayInterval = 25;
    o.hitSuppressThreshold = c.threshold;
    Pair p(o);
    for (int i = 0; i <= 14; ++i) {
        auto f = MakeFrame(32, 32);
        // The square is there in odd frames and gone in even ones, so each difference lights it,
        // whether it appears or disappears.
        if (i % 2) FillRect(*f, 10, 10, 16, 16, 200);
        p.Run(f, 1.0 + 0.04 * i);
        if (i == 0) continue;
        EXPECT_EQ(At(View(p.d).difference().diff, 12, 12) == 0, i >= c.firstRemoved) << "difference " << i;
    }
}

// After difference i the pixel has 8i hits. Threshold 96 is reached at 12 x 8 = 96, while 11 x 8 =
// 88 is still below it. Thresholds 0 and 1 both remove the pixel at its first hit. With 200 the
// run ends at 112 hits, so 99 stands for never.
INSTANTIATE_TEST_SUITE_P(Thresholds, PersistentHits,
                         ::testing::Values(HitCase{96, 12}, HitCase{0, 1}, HitCase{1, 1}, HitCase{200, 99}));

TEST(Difference, AdaptiveBlockThresholdFromMeanAndSpread) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.AdaptiveThreshK = 2;
    o.brightThreshold = 15;
    Pair p(o);
    // Block 0 of a 320 x 240 frame is 96 x 96; its differences alternate 2 and 18:
    // mean 10, standard deviation 8, threshold 10 + 2 × 8 = 26.
    for (int i = 0; i <= 11; ++i) {
        auto f = MakeFrame(320, 240, 50);
        // Even frames are a flat 50 and odd ones a chequerboard of 52 and 68, so each pixel of the
        // block repeats its own difference, 2 or 18, every time.
        if (i % 2)
            for (int64_t y = 0; y < 96; ++y)
                for (int64_t x = 0; x < 96; ++x) At(*f, x, y) = static_cast<uint8_t>((x + y) % 2 ? 52 : 68);
        p.Run(f, 1.0 + 0.04 * i);
        // The block keeps brightThreshold for its first nine differences; the value from mean and
        // spread is expected from the tenth on.
        if (i >= 1 && i < 10) {
            EXPECT_EQ(View(p.d).difference().blockThresholds[0], 15) << "difference " << i;
        }
        if (i >= 10) {
            EXPECT_EQ(View(p.d).difference().blockThresholds[0], 26) << "difference " << i;
        }
    }
    EXPECT_EQ(View(p.d).difference().blockThresholds[1], 15) << "a still block keeps the floor";
}

// The whole stage written plainly, one full-image step after another.
struct ReferenceStage {
    int64_t w, h;
    DetectorOptions o;
    std::vector<uint8_t> roi, last, accum, hits;
    // accumCount is the number of differences in the current window, and 0 means the next one
    // opens a new window. decayCounter counts the differences since the last decay.
    int accumCount = 0, decayCounter = 0;
    bool first = true;

    // Members are initialised in the order they are declared, so w and h must stay ahead of the
    // vectors whose sizes are computed from them.
    ReferenceStage(int64_t width, int64_t height, const DetectorOptions& options, std::vector<uint8_t> mask)
        : w(width), h(height), o(options), roi(std::move(mask)), last(w * h), accum(w * h, 0), hits(w * h, 0) {}

    std::vector<uint8_t> Accumulate(const std::vector<uint8_t>& d) {
        // The first difference of a window overwrites what was kept, and later ones only raise it.
        // With AccumFrames 3, a pixel's values 5, 3, 9, 3 come out as 5, 5, 9, 3.
        for (size_t i = 0; i < d.size(); ++i) accum[i] = accumCount == 0 ? d[i] : std::max(d[i], accum[i]);
        if (++accumCount >= o.AccumFrames) accumCount = 0;
        return accum;
    }

    std::vector<uint8_t> Next(const Image& frame) {
        std::vector<uint8_t> cur(w * h);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) cur[y * w + x] = At(frame, x, y);
        std::vector<uint8_t> d(w * h, 0);
        // The first frame only becomes the one to compare with. It returns before the window and
        // the hit counts are touched, so both count differences, not frames.
        if (first) {
            first = false;
            last = cur;
            return d;
        }
        for (size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<uint8_t>(std::abs(cur[i] - last[i]) & (o.DifferenceRoiMaskEnable ? roi[i] : 255));
        // The raw frame is kept, before any filtering, so later steps never feed back into the
        // next difference.
        last = cur;
        const bool accumulating = o.AccumFrames > 1;
        // Accumulation happens either here or after the threshold, never at both places, so accum
        // holds only one kind of image in a run.
        if (accumulating && o.AccumBeforeBinarize) d = Accumulate(d);
        std::vector<uint8_t> t(w * h);
        auto px = [&](int64_t x, int64_t y) {
            return d[std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1)];
        };
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t m = ReferenceMedian(px(x, y - 1), px(x, y + 1), px(x - 1, y), px(x + 1, y), px(x, y));
                t[y * w + x] = m > o.brightThreshold ? 255 : 0;
            }
        if (accumulating && !o.AccumBeforeBinarize) t = Accumulate(t);
        // Hits are counted after the accumulation, so a pixel held lit by the window gains a hit
        // at each difference for which it is held.
        if (o.hitAccumIncrement > 0) {
            for (size_t i = 0; i < t.size(); ++i)
                hits[i] = static_cast<uint8_t>(std::min(hits[i] + (t[i] ? o.hitAccumIncrement : 0), 255));
            // The decay falls on every pixel, lit or not, and comes before the comparison with the
            // limit, so it can delay a suppression.
            if (++decayCounter >= o.hitAccumDecayInterval) {
                decayCounter = 0;
                for (auto& v : hits) v = static_cast<uint8_t>(std::max(v - o.hitAccumDecay, 0));
            }
            // With threshold 40 the limit is 39, and a pixel goes once it has 40 hits. The clamp
            // keeps a threshold of 0 at limit 0, and a threshold above 255 at 254, which a
            // saturated count of 255 still exceeds.
            const int limit = std::clamp(o.hitSuppressThreshold - 1, 0, 254);
            for (size_t i = 0; i < t.size(); ++i)
                if (hits[i] > limit) t[i] = 0;
        }
        return t;
    }
};

// The field before has no effect when accumFrames is 1, as nothing is accumulated then.
struct StageCase {
    int accumFrames;
    bool before;
    int hitIncrement;
    bool roiMasking;
};

class WholeStage : public ::testing::TestWithParam<StageCase> {};

TEST_P(WholeStage, EqualsThePlainReferenceFrameByFrame) {
    ForEachCpuPath([&] {
        const StageCase c = GetParam();
        DetectorOptions o = detector_scene::PlainOptions();
        o.AccumFrames = c.accumFrames;
        o.AccumBeforeBinarize = c.before;
        o.hitAccumIncrement = c.hitIncrement;
        o.hitAccumDecay = 5;
        o.hitAccumDecayInterval = 3;
        o.hitSuppressThreshold = 40;
        o.DifferenceRoiMaskEnable = c.roiMasking;
        const int64_t w = 67, h = 41;  // odd sizes exercise every row tail
        // Built anew on each call, because SetModel is handed a model of its own for each of the
        // two detectors.
        const auto model = [] {
            DetectorModel m;
            m.roi = {{-0.9, 0.8}, {0.7, 0.9}, {0.8, -0.7}, {-0.5, -0.9}};
            return m;
        };
        Detector d;
        d.SetOptions(o);
        d.SetModel(model());
        // The reference takes the mask of a twin detector that has seen one frame.
        Detector twin;
        twin.SetOptions(o);
        twin.SetModel(model());
        twin.ProcessFrame(MakeFrame(w, h), 0.5);
        std::vector<uint8_t> roi(w * h);
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) roi[y * w + x] = At(View(twin).geometry().roi_mask[0], x, y);
        ReferenceStage ref(w, h, o, roi);
        // The generator starts afresh within the lambda, so each CPU path sees the same 60 frames.
        std::mt19937 rng(5);
        for (int i = 0; i < 60; ++i) {
            auto f = MakeFrame(w, h, 20);
            // A few blobs, some staying put for a while so that hits build up.
            for (int b = 0; b < 4; ++b) {
                // Blobs 0 and 1 stand at columns 10 and 40 and flicker: they are drawn in even
                // frames of 0 to 14 and 30 to 44 only, so hits build up and later decay. The other
                // two jump about at random, and the reduced ranges keep them inside the frame.
                const int64_t x = b < 2 ? 10 + 30 * b : static_cast<int64_t>(rng() % (w - 6));
                const int64_t y = b < 2 ? 12 : static_cast<int64_t>(rng() % (h - 6));
                if (b < 2 && (i / 15) % 2) continue;
                if (b < 2 && i % 2) continue;
                FillRect(*f, x, y, x + 2 + static_cast<int64_t>(rng() % 5), y + 1 + static_cast<int64_t>(rng() % 4),
                         static_cast<uint8_t>(60 + rng() % 190));
            }
            d.ProcessFrame(f, 1.0 + 0.04 * i);
            // The reference must be given each frame exactly once and in the same order, since its
            // window and hit counts would otherwise drift away from the detector's.
            const auto expected = ref.Next(f->image);
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x)
                    ASSERT_EQ(At(View(d).difference().diff, x, y), expected[y * w + x])
                        << "frame " << i << " at " << x << "," << y;
        }
    });
}

// With threshold 40, and 5 hits taken off at each third difference, a pixel lit every time goes at
// the third difference for increment 16 (48 - 5 = 43). For increment 8 it goes at the seventh,
// where 38 + 8 = 46.
INSTANTIATE_TEST_SUITE_P(Settings, WholeStage,
                         ::testing::Values(StageCase{1, true, 0, true}, StageCase{2, true, 8, true},
                                           StageCase{3, true, 8, false}, StageCase{3, false, 8, true},
                                           StageCase{2, false, 0, false}, StageCase{1, true, 16, true}));

}  // namespace
