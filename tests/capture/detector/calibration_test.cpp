/*
 * Checks what the detector derives from its settings, model and frame size, and how it takes in
 * frames. The calibration tests set options, give a model where the mask matters, process one
 * frame and read the resulting geometry through View. The intake tests follow the clock, the frame
 * ring and what survives a time jump, a size change or a clearing. Two of them plant a chain or an
 * object directly, so that its fate does not hinge on detection.
 */
#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/capture/detector/detector_scene.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace Simd::Motion::Detector;
using detector_scene::MakeFrame;

namespace {

// The last field is the bottom right block. Its fifth value is not compared: the test works the
// pixel count out from the box instead.
struct BlockCase {
    int64_t w, h;
    size_t blocks;
    int64_t side;
    Block last;
};

class BlockLayout : public ::testing::TestWithParam<BlockCase> {};

// The first block shows the full side, while the last one is cut off by the frame edge, so the two
// together pin down the layout.
TEST_P(BlockLayout, SideAndBandsFollowFrameSize) {
    const BlockCase c = GetParam();
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(c.w, c.h), 1.0);
    ASSERT_EQ(View(d).geometry().blocks.size(), c.blocks);
    EXPECT_EQ(View(d).geometry().blocks[0].right - View(d).geometry().blocks[0].left, c.side);
    const Block& last = View(d).geometry().blocks.back();
    EXPECT_EQ(last.left, c.last.left);
    EXPECT_EQ(last.top, c.last.top);
    EXPECT_EQ(last.right, c.last.right);
    EXPECT_EQ(last.bottom, c.last.bottom);
    // Without a polygon the region of interest is the whole frame.
    EXPECT_EQ(last.count, (c.last.right - c.last.left) * (c.last.bottom - c.last.top));
    EXPECT_EQ(View(d).difference().blockThresholds.size(), c.blocks);
}

// Blocks are counted by rounding up. 1920 / 160 is 12 columns and 1080 / 160 is 6.75, so 7 rows:
// 84 blocks, the bottom row only 120 px high. 640 / 120 gives 6 columns and 480 / 120 gives 4
// rows, with a last column 40 px wide.
INSTANTIATE_TEST_SUITE_P(Sizes, BlockLayout,
                         ::testing::Values(BlockCase{1920, 1080, 84, 160, {1760, 960, 1920, 1080, 0}},
                                           BlockCase{640, 480, 24, 120, {600, 360, 640, 480, 0}},
                                           BlockCase{320, 240, 12, 96, {288, 192, 320, 240, 0}}));

// Model coordinates run from -1 to 1 with y pointing up, and map onto pixel 0 to size - 1: (1, -1)
// becomes (639, 479). The fill leaves out its right and bottom edges, so column 639 and row 479
// stay 0 even though the polygon touches them.
TEST(RoiMask, WholeFrameSquareLeavesLastRowAndColumnOut) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    DetectorModel m;
    m.roi = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    d.SetModel(std::move(m));
    d.ProcessFrame(MakeFrame(640, 480), 1.0);
    const std::vector<Point> expected{{0, 0}, {639, 0}, {639, 479}, {0, 479}};
    EXPECT_EQ(View(d).geometry().roiPolygon, expected);
    const Image& roi = View(d).geometry().roi_mask[0];
    EXPECT_EQ(detector_scene::At(roi, 0, 0), 255);
    EXPECT_EQ(detector_scene::At(roi, 638, 478), 255);
    EXPECT_EQ(detector_scene::At(roi, 639, 100), 0);
    EXPECT_EQ(detector_scene::At(roi, 100, 479), 0);
}

// One or two points enclose no area, so they count as no polygon. The fallback corners are at the
// full width and height, not one less, which is why the half-open fill reaches the last pixel (63,
// 47) here.
TEST(RoiMask, FewerThanThreePointsCoverTheWholeImage) {
    for (size_t n : {0u, 1u, 2u}) {
        Detector d;
        d.SetOptions(detector_scene::PlainOptions());
        DetectorModel m;
        for (size_t i = 0; i < n; ++i) m.roi.push_back({0.5, 0.5});
        d.SetModel(std::move(m));
        d.ProcessFrame(MakeFrame(64, 48), 1.0);
        const std::vector<Point> expected{{0, 0}, {64, 0}, {64, 48}, {0, 48}};
        EXPECT_EQ(View(d).geometry().roiPolygon, expected) << n << " points";
        EXPECT_EQ(detector_scene::At(View(d).geometry().roi_mask[0], 63, 47), 255);
    }
}

TEST(RoiMask, TriangleIsDrawnByHalfOpenScanlines) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    DetectorModel m;
    // Left half of a 100 x 100 frame, as a triangle with its tip at the bottom left.
    m.roi = {{-1, 1}, {0, 1}, {-1, -1}};
    d.SetModel(std::move(m));
    d.ProcessFrame(MakeFrame(100, 100), 1.0);
    const Image& roi = View(d).geometry().roi_mask[0];
    // Row 0 spans 0 .. 49; row 50 ends where the edge from (50, 0) to (0, 99) crosses it.
    EXPECT_EQ(detector_scene::At(roi, 49, 0), 255);
    EXPECT_EQ(detector_scene::At(roi, 50, 0), 0);
    // Integer division truncates toward zero: -2500 / 99 is -25, so the edge crosses row 50 at x =
    // 25. Pixel 24 is the last one inside and 25 the first outside.
    const int64_t cross = 50 + (0 - 50) * (50 - 0) / (99 - 0);
    EXPECT_EQ(detector_scene::At(roi, cross - 1, 50), 255);
    EXPECT_EQ(detector_scene::At(roi, cross, 50), 0);
}

// The 128 band tells a plain copy from a thresholded one: at equal size a middle value has to come
// through as it is.
TEST(RoiMask, SameSizeCameraMaskIsCopiedUnchanged) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    DetectorModel m;
    m.mask = Image(32, 16, 1);
    for (uint64_t y = 0; y < 16; ++y)
        for (uint64_t x = 0; x < 32; ++x) m.mask.data[y * m.mask.stride + x] = x < 10 ? 0 : (x < 20 ? 128 : 255);
    d.SetModel(std::move(m));
    d.ProcessFrame(MakeFrame(32, 16), 1.0);
    EXPECT_EQ(detector_scene::At(View(d).geometry().roi_mask[0], 5, 5), 0);
    EXPECT_EQ(detector_scene::At(View(d).geometry().roi_mask[0], 15, 5), 128);
    EXPECT_EQ(detector_scene::At(View(d).geometry().roi_mask[0], 25, 5), 255);
}

// Scaling could blend 0 and 255 along the edge, so each pixel is checked to be one or the other.
TEST(RoiMask, ResizedCameraMaskIsEitherInOrOut) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    DetectorModel m;
    m.mask = Image(16, 8, 1);
    for (uint64_t y = 0; y < 8; ++y)
        for (uint64_t x = 0; x < 16; ++x) m.mask.data[y * m.mask.stride + x] = x < 8 ? 0 : 255;
    d.SetModel(std::move(m));
    d.ProcessFrame(MakeFrame(64, 32), 1.0);
    const Image& roi = View(d).geometry().roi_mask[0];
    int inside = 0;
    for (int64_t y = 0; y < 32; ++y)
        for (int64_t x = 0; x < 64; ++x) {
            const uint8_t v = detector_scene::At(roi, x, y);
            ASSERT_TRUE(v == 0 || v == 255) << x << "," << y << " holds " << int(v);
            inside += v == 255;
        }
    EXPECT_EQ(detector_scene::At(roi, 2, 10), 0);
    EXPECT_EQ(detector_scene::At(roi, 60, 10), 255);
    // Column 8 of 16 lands on column 32 of 64, so about half the frame is inside. The bounds leave
    // the edge four columns of play to either side over the 32 rows.
    EXPECT_GT(inside, 28 * 32);
    EXPECT_LT(inside, 36 * 32);
}

// The area keeps one pixel clear of the frame edge, leaving rows 1 to 8 of 10 and so eight runs. A
// run is a pair of offsets into the mask data, the second exclusive: row 1 goes from stride + 1 up
// to, but not including, stride + 19.
TEST(SearchArea, InsideTheBorderWithRunsOfTheRoi) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(20, 10), 1.0);
    ASSERT_EQ(View(d).geometry().searchAreas.size(), 1u);
    const SearchArea& a = View(d).geometry().searchAreas[0];
    EXPECT_EQ(a.left, 1);
    EXPECT_EQ(a.top, 1);
    EXPECT_EQ(a.right, 19);
    EXPECT_EQ(a.bottom, 9);
    ASSERT_EQ(a.runs.size(), 8u);
    const int64_t stride = View(d).geometry().roi_mask[0].stride;
    EXPECT_EQ(a.runs[0].first, stride + 1);
    EXPECT_EQ(a.runs[0].second, stride + 19);
}

TEST(Calibration, DerivedThresholds) {
    Detector d;
    DetectorOptions o = detector_scene::PlainOptions();
    o.ClassificationShiftMin = 0.01;
    d.SetOptions(o);
    d.ProcessFrame(MakeFrame(1920, 1080), 1.0);
    EXPECT_EQ(View(d).geometry().createThreshold, 25);
    // The threshold is a squared length: the squared diagonal 4852800 times 0.01 squared is
    // 485.28, cut to 485.
    EXPECT_EQ(View(d).geometry().shiftThreshold, static_cast<int64_t>((1920.0 * 1920 + 1080.0 * 1080) * 0.01 * 0.01));
    EXPECT_EQ(View(d).geometry().scale, 1);
    EXPECT_EQ(View(d).geometry().workSize, (Size{1920, 1080}));
    EXPECT_DOUBLE_EQ(View(d).intake().frameInterval, 0.04);
}

TEST(Options, ValuesThatWouldBreakLoopsAreRejected) {
    struct Case {
        const char* name;
        void (*set)(DetectorOptions&);
    };
    const Case cases[] = {
        {"TrackingAveragingHalfRange", [](DetectorOptions& o) { o.TrackingAveragingHalfRange = 0; }},
        {"objectsLimit", [](DetectorOptions& o) { o.objectsLimit = -1; }},
        {"TrackingAdditionalLinking", [](DetectorOptions& o) { o.TrackingAdditionalLinking = std::nan(""); }},
    };
    for (const Case& c : cases) {
        Detector d;
        DetectorOptions o;
        c.set(o);
        try {
            d.SetOptions(o);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        // A refused call must leave the earlier settings whole. In the first case the rejected
        // value is this very field, so a 0 here would mean it was stored before the check.
        EXPECT_EQ(d.Options().TrackingAveragingHalfRange, 12) << "old settings kept";
    }
}

TEST(Options, NegativeLevelsAndRingMeanNone) {
    Detector d;
    DetectorOptions o = detector_scene::PlainOptions();
    o.CalibrationScaleLevelMax = -2;
    o.FrameBufferCount = -5;
    d.SetOptions(o);
    d.ProcessFrame(MakeFrame(40, 30), 1.0);
    EXPECT_EQ(View(d).geometry().levels, 0);
    EXPECT_EQ(View(d).geometry().workSize, (Size{40, 30}));
    EXPECT_TRUE(View(d).intake().frameRing.empty());
}

// Despite its name the value is the squared cosine: 45 degrees gives 0.5 and not 0.707, 30 degrees
// gives 0.75 and not 0.866. Code comparing against it has to use squared terms too.
TEST(Options, LinkCosineIsDerived) {
    Detector d;
    DetectorOptions o;
    o.LinkAngleThreshold = 45;
    d.SetOptions(o);
    EXPECT_NEAR(d.Options().linkCosine, 0.5f, 1e-6);
    o.LinkAngleThreshold = 30;
    d.SetOptions(o);
    EXPECT_NEAR(d.Options().linkCosine, 0.75f, 1e-6);
}

// ---- intake ----

TEST(Intake, FrameIntervalNeedsAPositivePreviousTime) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(32, 32), 0.0);
    EXPECT_DOUBLE_EQ(View(d).intake().frameInterval, 0.04);
    // The previous time is 0, which does not count as a time, so the interval stays at 0.04
    // instead of becoming 0.5. The next frame has 0.5 before it and is measured.
    d.ProcessFrame(MakeFrame(32, 32), 0.5);
    EXPECT_DOUBLE_EQ(View(d).intake().frameInterval, 0.04);
    d.ProcessFrame(MakeFrame(32, 32), 1.0);
    EXPECT_DOUBLE_EQ(View(d).intake().frameInterval, 0.5);
    EXPECT_DOUBLE_EQ(View(d).intake().current_frame->time, 1.0);
}

TEST(Intake, RingKeepsTheNewestAndShrinksOneEntryPerFrame) {
    Detector d;
    DetectorOptions o = detector_scene::PlainOptions();
    o.FrameBufferCount = 20;
    d.SetOptions(o);
    for (int i = 1; i <= 25; ++i) d.ProcessFrame(MakeFrame(16, 16), i);
    ASSERT_EQ(View(d).intake().frameRing.size(), 20u);
    EXPECT_DOUBLE_EQ(View(d).intake().frameRing.front()->time, 6);
    EXPECT_DOUBLE_EQ(View(d).intake().frameRing.back()->time, 25);
    o.FrameBufferCount = 10;
    d.SetOptions(o);
    d.ProcessFrame(MakeFrame(16, 16), 26);
    // Each frame adds one entry and drops at most two, so a lowered limit is reached gradually: 20
    // + 1 - 2 is 19, then 18. Eight more frames bring it to 10, where it stays.
    EXPECT_EQ(View(d).intake().frameRing.size(), 19u);
    d.ProcessFrame(MakeFrame(16, 16), 27);
    EXPECT_EQ(View(d).intake().frameRing.size(), 18u);
    for (int i = 28; i <= 40; ++i) d.ProcessFrame(MakeFrame(16, 16), i);
    EXPECT_EQ(View(d).intake().frameRing.size(), 10u);
    EXPECT_DOUBLE_EQ(View(d).intake().frameRing.back()->time, 40);
}

struct ResetCase {
    double t0, t1;
    double removeTime, durationLimit;
    bool reset;
};

class TimeReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(TimeReset, ChainsAreDroppedOnlyWhenTimeJumps) {
    const ResetCase c = GetParam();
    Detector d;
    DetectorOptions o = detector_scene::PlainOptions();
    o.TrackingRemoveTime = c.removeTime;
    o.DurationLimit = c.durationLimit;
    d.SetOptions(o);
    d.ProcessFrame(MakeFrame(16, 16), c.t0);
    MotionChain chain;
    chain.id = 7;
    // A last time far beyond the finite times in the cases keeps the chain from looking idle, so
    // its age cannot be what removes it.
    chain.lastTime = 1e9;
    View(d).chains().chains.push_back(chain);
    View(d).chains().nextChainId = 8;
    auto object = std::make_shared<Object>();
    object->chainId = 7;
    object->chainSynced = 3;
    object->trackEndRecorded = true;
    object->state = kMoving;
    View(d).tracking().objects.push_back(object);
    MeteorList result;
    // Called directly, so nothing else a frame would do can touch the planted chain and object.
    View(d).CheckTimeReset(c.t1, result);
    EXPECT_EQ(View(d).chains().chains.empty(), c.reset);
    // Chain ids held by objects must go with the chains, or a surviving object would point at a
    // chain that no longer exists.
    EXPECT_EQ(object->chainId, c.reset ? -1 : 7);
    EXPECT_EQ(d.TrackedObjectCount(), 1u) << "tracked objects survive a reset";
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The third and fourth rows differ only in the duration limit, which shows that the forward gap
// allowed depends on it. An infinite limit lets a leap to 1e6 pass, yet a step backwards still
// resets.
INSTANTIATE_TEST_SUITE_P(Cases, TimeReset,
                         ::testing::Values(ResetCase{10.04, 10.0, 0.3, 10, true},    // backwards
                                           ResetCase{10.0, 10.04, 0.3, 10, false},   // forwards
                                           ResetCase{10.0, 20.0, 0.3, 10, false},    // 10 s < 40 s
                                           ResetCase{10.0, 20.0, 0.3, 1, true},      // 10 s > 6 s
                                           ResetCase{10.0, 1e6, 0.0, kInf, false},   // no limit
                                           ResetCase{10.0, kNaN, 0.3, 10, true},     // not finite
                                           ResetCase{10.0, 9.0, 0.0, kInf, true}));  // backwards, no limit

// Going from 10 to 250 would set the whole picture moving if the frames were compared. After a
// size change there is nothing of equal size to compare with, so the difference must be all zero.
// The object's box stays in its old pixel coordinates and is not scaled.
TEST(Intake, NewFrameSizeRecalibratesAndKeepsObjects) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(64, 48, 10), 1.0);
    auto object = std::make_shared<Object>();
    object->trajectory.push_back(std::make_shared<MovingRegion>(3, Rect{10, 10, 20, 20}, 0, 1.0));
    object->lastTime = object->startTime = 1.0;
    View(d).tracking().objects.push_back(object);
    auto bright = MakeFrame(80, 60, 250);
    d.ProcessFrame(bright, 1.04);
    EXPECT_EQ(View(d).geometry().workSize, (Size{80, 60}));
    EXPECT_EQ(d.MovingRegionCount(), 0u);
    for (int64_t y = 0; y < 60; ++y)
        for (int64_t x = 0; x < 80; ++x) ASSERT_EQ(detector_scene::At(View(d).difference().diff, x, y), 0);
    ASSERT_EQ(d.TrackedObjectCount(), 1u);
    EXPECT_EQ(View(d).tracking().objects[0]->trajectory[0]->rect, (Rect{10, 10, 20, 20}));
    EXPECT_TRUE(View(d).intake().hasPrevious);
}

// The skipped frame must leave no trace: neither the clock nor the ring moves on, so the next real
// frame is still timed from 1.0.
TEST(Intake, FrameWithoutPixelsIsSkipped) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(32, 32), 1.0);
    auto empty = std::make_shared<Simd::Motion::vtFrame>();
    EXPECT_TRUE(d.ProcessFrame(empty, 1.04).empty());
    EXPECT_EQ(View(d).geometry().workSize, (Size{32, 32}));
    EXPECT_DOUBLE_EQ(View(d).intake().currentTime, 1.0);
    EXPECT_EQ(View(d).intake().frameRing.size(), 1u);
}

TEST(Intake, ClearDropsStateAndTheNextFrameStartsAfresh) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(MakeFrame(64, 48), 1.0);
    auto f = MakeFrame(64, 48);
    detector_scene::FillRect(*f, 10, 10, 20, 20, 200);
    d.ProcessFrame(f, 1.04);
    // Makes sure there is something to clear; otherwise the checks below would pass on a detector
    // that had never tracked anything.
    ASSERT_EQ(d.TrackedObjectCount(), 1u);
    d.Clear();
    EXPECT_EQ(d.TrackedObjectCount(), 0u);
    EXPECT_TRUE(View(d).intake().frameRing.empty());
    EXPECT_FALSE(View(d).intake().hasPrevious);
    EXPECT_EQ(View(d).tracking().nextObjectId, 0);
    EXPECT_DOUBLE_EQ(View(d).intake().currentTime, 0.0);
    // A bright frame after the clearing is a first frame again: nothing moves.
    d.ProcessFrame(MakeFrame(64, 48, 200), 5.0);
    EXPECT_EQ(d.MovingRegionCount(), 0u);
    EXPECT_EQ(d.TrackedObjectCount(), 0u);
    EXPECT_EQ(View(d).intake().last_frame.width, 64u);
}

}  // namespace
