/*
 * Draws rectangles into small dark frames, feeds them to a detector and checks the moving regions
 * it cuts from the difference of consecutive frames. Most tests go through Scene, which shows a
 * dark frame and then a drawn one, so the drawing itself is the difference; the regions are read
 * through View and the logged candidates from a table in a temporary folder. Tests on stride, the
 * region cap and the reuse of regions drive a detector directly, because they need their own
 * buffers, logger or longer frame sequences. Rectangles are half-open: right and bottom lie one
 * past the last pixel.
 */
#include <cstring>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "tests/capture/detector/detector_scene.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace Simd::Motion::Detector;
using detector_scene::At;
using detector_scene::FillRect;
using detector_scene::MakeFrame;
using Frame = Simd::Motion::vtFrame;

namespace {

// One detector with its own diagnostics folder. The folder is declared first, so it is destroyed
// after the detector that writes into it.
struct Scene {
    TempDir folder;
    Detector d;
    explicit Scene(DetectorOptions o = detector_scene::PlainOptions(), std::shared_ptr<spdlog::logger> log = nullptr)
        : d(std::move(log)) {
        o.diagnostics = true;
        o.diagnosticsDir = folder.path();
        // Table rows carry only the last part of this path, "cam0", in their first column.
        o.source = "/dev/cam0";
        d.SetOptions(o);
    }
    // A dark frame, then the drawing: the difference is exactly what was drawn.
    void Show(int64_t w, int64_t h, void (*draw)(Frame&)) {
        // The first frame gives the second something to be compared with. The drawing comes as a
        // plain function pointer, so lambdas passed to Show cannot capture anything.
        d.ProcessFrame(MakeFrame(w, h), 1.0);
        auto f = MakeFrame(w, h);
        draw(*f);
        d.ProcessFrame(f, 1.04);
    }
    // The header counts as a row: one logged candidate makes two rows. A scene that logs no
    // candidate is expected to give no rows at all, not even the header.
    std::vector<std::string> Rows() { return ReadLines(folder / "builtin_segmentation.tsv"); }
};

TEST(Segmentation, RegionBoxCentreAndBrightnessSums) {
    Scene s;
    s.Show(64, 48, [](Frame& f) {
        FillRect(f, 10, 20, 30, 26, 100);  // 20 x 6
        At(f, 20, 23) = 180;
    });
    ASSERT_EQ(s.d.MovingRegionCount(), 1u);
    const MovingRegion& r = *View(s.d).segmentation().regions[0];
    EXPECT_EQ(r.rect, (Rect{10, 20, 30, 26}));
    EXPECT_EQ(r.point, (Point{20, 23}));
    // Labels of regions start at 3, and the next region of the same frame gets 4.
    EXPECT_EQ(r.label, 3);
    EXPECT_EQ(r.bcnt, 120) << "each pixel counted once";
    // The single bright pixel replaces one of the 120, which gives 11900 + 180 = 12080. Divided by
    // 120 in integers the average is 100, not 101.
    EXPECT_EQ(r.bsum, 119 * 100 + 180);
    EXPECT_EQ(r.bmax, 180);
    EXPECT_EQ(r.bavg, (119 * 100 + 180) / 120);
    EXPECT_DOUBLE_EQ(r.time, 1.04);
    ASSERT_TRUE(r.mask);
    EXPECT_EQ(r.mask->width, 20u);
    EXPECT_EQ(r.mask->height, 6u);
    const auto rows = s.Rows();
    ASSERT_EQ(rows.size(), 2u);
    // After the box come width, height, maximum, average and pixel count, in that order.
    EXPECT_EQ(rows[1], "cam0\t1.04\tsegmentation\taccepted\t10\t20\t30\t26\t20\t6\t180\t100\t120");
}

TEST(Segmentation, FramesAliasingWiderRowsGiveTheSameRegions) {
    // Frames that alias a bundle's gray view keep that view's stride.
    const int64_t w = 64, h = 48, stride = 64 + 13;
    std::vector<uint8_t> dark(stride * h, 0), lit(stride * h, 0);
    for (int64_t y = 20; y < 26; ++y)
        for (int64_t x = 10; x < 30; ++x) lit[y * stride + x] = 100;
    // The image is built on the vector's raw pixels, so both vectors are declared before the
    // detector and outlive it.
    auto alias = [&](std::vector<uint8_t>& px) {
        auto f = std::make_shared<Frame>();
        f->image = Image::Alias(px.data(), stride, w, h, 1);
        return f;
    };
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());
    d.ProcessFrame(alias(dark), 1.0);
    d.ProcessFrame(alias(lit), 1.04);
    ASSERT_EQ(d.MovingRegionCount(), 1u);
    EXPECT_EQ(View(d).segmentation().regions[0]->rect, (Rect{10, 20, 30, 26}));
    EXPECT_EQ(View(d).segmentation().regions[0]->bsum, 120 * 100);
}

// The upper rectangle lies further right. A scan that went by columns would meet the lower one
// first and swap both the order and the labels.
TEST(Segmentation, RegionsAreLabelledInRowOrder) {
    Scene s;
    s.Show(64, 48, [](Frame& f) {
        FillRect(f, 40, 5, 50, 10, 200);
        FillRect(f, 5, 30, 15, 35, 200);
    });
    ASSERT_EQ(s.d.MovingRegionCount(), 2u);
    EXPECT_EQ(View(s.d).segmentation().regions[0]->rect.left, 40);
    EXPECT_EQ(View(s.d).segmentation().regions[1]->rect.left, 5);
    EXPECT_EQ(View(s.d).segmentation().regions[1]->label, 4);
}

// One drawing, the option it needs and the expected outcome. The members are plain function
// pointers, so the lambdas in the table have to be free of captures.
struct FilterCase {
    const char* name;
    void (*options)(DetectorOptions&);
    void (*draw)(Frame&);
    size_t regions;
    const char* reason;  // reason of the table row of the first candidate, or "" for no row
};

class SizeFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SizeFilters, CandidateIsKeptOrDropped) {
    const FilterCase c = GetParam();
    DetectorOptions o = detector_scene::PlainOptions();
    c.options(o);
    Scene s(o);
    s.Show(240, 160, c.draw);
    EXPECT_EQ(s.d.MovingRegionCount(), c.regions) << c.name;
    const auto rows = s.Rows();
    if (std::string(c.reason).empty()) {
        EXPECT_TRUE(rows.empty()) << c.name;
    } else {
        // Row 0 is the header, so the first candidate is row 1 and needs at least two rows.
        ASSERT_GE(rows.size(), 2u) << c.name;
        EXPECT_NE(rows[1].find(std::string("\t") + c.reason + "\t"), std::string::npos) << c.name << ": " << rows[1];
    }
}

void NoChange(DetectorOptions&) {}

// The size limit is checked from both sides: with MaxDetectSize 100 a width of 100 is dropped and
// 99 is kept, and with 0 even 220 passes. Dropped candidates differ in what they log: the 5x5 and
// the 100 wide one leave a row with a reason, the 30x20 one leaves none.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeFilters,
    ::testing::Values(
        FilterCase{"5x5 is too small", NoChange, [](Frame& f) { FillRect(f, 20, 20, 25, 25, 200); }, 0, "too_small"},
        // A one-pixel line loses its end pixels to the median: 8 drawn, 6 kept.
        FilterCase{"6x1 is kept", NoChange, [](Frame& f) { FillRect(f, 20, 20, 28, 21, 200); }, 1, "accepted"},
        FilterCase{"30x20 round blob", [](DetectorOptions& o) { o.MinAspectRatio = 2; },
                   [](Frame& f) { FillRect(f, 20, 20, 50, 40, 200); }, 0, ""},
        FilterCase{"20x10 not above 20", [](DetectorOptions& o) { o.MinAspectRatio = 2; },
                   [](Frame& f) { FillRect(f, 20, 20, 40, 30, 200); }, 1, "accepted"},
        FilterCase{"100 wide at the limit", [](DetectorOptions& o) { o.MaxDetectSize = 100; },
                   [](Frame& f) { FillRect(f, 20, 20, 120, 30, 200); }, 0, "max_detect_size"},
        FilterCase{"99 wide under the limit", [](DetectorOptions& o) { o.MaxDetectSize = 100; },
                   [](Frame& f) { FillRect(f, 20, 20, 119, 30, 200); }, 1, "accepted"},
        FilterCase{"no limit at 0", [](DetectorOptions& o) { o.MaxDetectSize = 0; },
                   [](Frame& f) { FillRect(f, 10, 20, 230, 30, 200); }, 1, "accepted"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "5x5 is too small" becomes
        // "5x5_is_too_small". The names have to stay distinct after this replacement. The cast
        // keeps a negative char from reaching isalnum, where it would be undefined.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(Segmentation, NearbyRegionMergesIntoTheEarlierOne) {
    struct Case {
        int64_t gap;
        size_t regions;
        size_t rows;
    };
    // With a merge border of 20, a gap of 15 joins the two rectangles and a gap of 25 does not. A
    // merged pair leaves one candidate row besides the header, so the absorbed region is not
    // logged separately.
    for (const Case c : {Case{15, 1, 2}, Case{25, 2, 3}}) {
        DetectorOptions o = detector_scene::PlainOptions();
        o.SegmentationMergeBorder = 20;
        Scene s(o);
        // Static because the drawing below cannot capture: a static is reachable from a
        // captureless lambda. It is assigned separately, since an initialiser would run only for
        // the first case.
        static int64_t gap;
        gap = c.gap;
        s.Show(160, 60, [](Frame& f) {
            FillRect(f, 10, 20, 30, 30, 200);
            FillRect(f, 30 + gap, 20, 50 + gap, 30, 200);
        });
        ASSERT_EQ(s.d.MovingRegionCount(), c.regions) << "gap " << c.gap;
        EXPECT_EQ(s.Rows().size(), c.rows) << "gap " << c.gap;
        if (c.regions == 1) {
            // At gap 15 the second rectangle spans columns 45 to 65, so the joined box runs from
            // 10 to 65 and its mask is 55 wide. The pixel count stays at the 20 x 10 of the first
            // rectangle.
            EXPECT_EQ(View(s.d).segmentation().regions[0]->rect, (Rect{10, 20, 50 + c.gap, 30}));
            EXPECT_EQ(View(s.d).segmentation().regions[0]->bcnt, 200) << "the absorbing region keeps its own sums";
            EXPECT_EQ(View(s.d).segmentation().regions[0]->mask->width, static_cast<uint64_t>(40 + c.gap));
        }
    }
}

TEST(Segmentation, BorderPixelsAreNeverTaken) {
    Scene s;
    s.Show(64, 48, [](Frame& f) { FillRect(f, 0, 10, 12, 20, 200); });
    ASSERT_EQ(s.d.MovingRegionCount(), 1u);
    // The drawing starts in column 0 but the region starts in column 1: the outermost column is
    // left out even when it is lit.
    EXPECT_EQ(View(s.d).segmentation().regions[0]->rect, (Rect{1, 10, 12, 20}));
}

TEST(Segmentation, WithoutRoiMaskingRegionsGrowOutOfTheRoiButNeverStartThere) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.DifferenceRoiMaskEnable = false;
    Scene s(o);
    DetectorModel m;
    // The corners are given in a range of -1 to 1 across the frame, so x = 0 falls on the middle
    // of the 64 columns.
    m.roi = {{-1, 1}, {0, 1}, {0, -1}, {-1, -1}};  // left half: columns 0 .. 31
    s.d.SetModel(std::move(m));
    s.Show(64, 48, [](Frame& f) {
        FillRect(f, 40, 5, 55, 12, 200);   // outside only
        FillRect(f, 20, 30, 45, 37, 200);  // straddles the edge
    });
    ASSERT_EQ(s.d.MovingRegionCount(), 1u);
    // This region starts at column 20, inside the roi, and keeps its full width up to 45. The
    // other rectangle begins at column 40 and finds no starting point.
    EXPECT_EQ(View(s.d).segmentation().regions[0]->rect, (Rect{20, 30, 45, 37}));
}

TEST(Segmentation, LabelsOfAFrameDoNotLeakIntoTheNext) {
    Scene s;
    s.Show(64, 48, [](Frame& f) { FillRect(f, 10, 10, 20, 20, 200); });
    ASSERT_EQ(s.d.MovingRegionCount(), 1u);
    // The blob goes dark again: the same pixels light the next difference.
    s.d.ProcessFrame(MakeFrame(64, 48), 1.08);
    ASSERT_EQ(s.d.MovingRegionCount(), 1u);
    // Labels left over from the lit frame would cover exactly these pixels, so a repeat in the
    // same place is the case that would expose them.
    EXPECT_EQ(View(s.d).segmentation().regions[0]->rect, (Rect{10, 10, 20, 20}));
}

TEST(Segmentation, RegionCapEndsTheFrameAndWarnsAtARate) {
    std::ostringstream text;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(text);
    auto log = std::make_shared<spdlog::logger>("seg", sink);
    log->set_pattern("%v");
    DetectorOptions o = detector_scene::PlainOptions();
    // Blobs 3 pixels wide would otherwise fall to the size filter, and with only 2 pixels between
    // them a merge border would join them. Both are switched down so that all 300 count as
    // regions.
    o.regionWidthThresh = 1;
    o.SegmentationMergeBorder = 0;
    Detector d(log);
    d.SetOptions(o);
    // 20 x 15 = 300 separate 3 x 3 blobs.
    auto blobs = MakeFrame(110, 85);
    for (int by = 0; by < 15; ++by)
        for (int bx = 0; bx < 20; ++bx) FillRect(*blobs, 4 + 5 * bx, 4 + 5 * by, 7 + 5 * bx, 7 + 5 * by, 200);
    auto dark = MakeFrame(110, 85);
    d.ProcessFrame(dark, 1.0);
    // Odd steps show the blobs and even ones the dark frame, so each of the 50 differences lights
    // the same 300 blobs and runs into the cap.
    for (int i = 1; i <= 50; ++i) d.ProcessFrame(i % 2 ? blobs : dark, 1.0 + 0.04 * i);
    // The count stops one above the limit of 252 that the warning names, and the remaining blobs
    // of the frame are not taken.
    EXPECT_EQ(d.MovingRegionCount(), 253u);
    EXPECT_EQ(View(d).segmentation().regionCapHits, 50u);
    std::vector<std::string> lines;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[SEG] moving region cap reached", 0) == 0) lines.push_back(line);
    // All 50 hits are counted but only 11 are logged; the first and the last hit are among them.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "[SEG] moving region cap reached: regions=253 limit=252 hit_count=1");
    EXPECT_EQ(lines[10], "[SEG] moving region cap reached: regions=253 limit=252 hit_count=50");
}

// Regions are used again from frame to frame: one still held keeps what it
// had, and one used again gets the mask of its new rectangle, whatever size
// its buffer had before.
TEST(Segmentation, RegionsUsedAgainKeepTheirOwnContents) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.SegmentationMergeBorder = 0;
    Detector d;
    d.SetOptions(o);
    const int64_t w = 128, h = 96;
    // Copies the mask row by row without any padding, so the result stays comparable whatever the
    // row stride is, and does not change if the buffer is written again.
    const auto maskPixels = [](const MovingRegion& r) {
        std::vector<uint8_t> px;
        for (uint64_t y = 0; y < r.mask->height; ++y)
            px.insert(px.end(), r.mask->Row(y), r.mask->Row(y) + r.mask->width);
        return px;
    };
    // The shared pointer keeps the region in use while later frames run; the other members are
    // copies of what it held at that moment.
    struct Held {
        std::shared_ptr<MovingRegion> region;
        Rect rect;
        double time;
        std::vector<uint8_t> mask;
    };
    std::vector<Held> held;
    size_t seen = 0;
    for (int i = 0; i < 40; ++i) {
        auto f = MakeFrame(w, h);
        // Lit frames between dark ones, with blobs of changing sizes in
        // changing places: every frame after the first has regions.
        if (i % 2 == 1) {
            // For i = 1 this gives a bar 21 long and 4 high at row 15. The largest values reach
            // column 102 and, with the second blob, row 84 at most, so both always fit into 128 x
            // 96.
            const int64_t len = 8 + (i * 13) % 90, rows = 3 + i % 7, top = 4 + (i * 11) % 60;
            FillRect(*f, 5, top, 5 + len, top + rows, 200);
            FillRect(*f, 20 + i % 9, top + rows + 8, 34 + i % 9, top + rows + 12, 200);
        }
        d.ProcessFrame(f, 1.0 + 0.04 * i);
        for (const auto& r : View(d).segmentation().regions) {
            ++seen;
            ASSERT_TRUE(r->mask);
            ASSERT_EQ(r->mask->width, static_cast<uint64_t>(r->rect.Width())) << "frame " << i;
            ASSERT_EQ(r->mask->height, static_cast<uint64_t>(r->rect.Height())) << "frame " << i;
            // The mask has to equal the current difference image inside the box. A mask still laid
            // out for an earlier rectangle would fail here even if its size were right.
            for (int64_t y = r->rect.top; y < r->rect.bottom; ++y)
                ASSERT_EQ(
                    0, std::memcmp(r->mask->Row(static_cast<uint64_t>(y - r->rect.top)),
                                   View(d).difference().diff.data + y * View(d).difference().diff.stride + r->rect.left,
                                   static_cast<size_t>(r->rect.Width())))
                    << "frame " << i << " row " << y;
        }
        // Frame 7 is lit and frame 20 is dark, so regions from both kinds of change are held, and
        // many frames follow to tempt a reuse.
        if (i == 7 || i == 20)
            for (const auto& r : View(d).segmentation().regions) held.push_back({r, r->rect, r->time, maskPixels(*r)});
    }
    // Makes sure the checks inside the loop really ran on more than one region per frame in
    // places: only 39 frames can have any.
    ASSERT_GT(seen, 40u);
    ASSERT_FALSE(held.empty());
    for (const Held& k : held) {
        EXPECT_EQ(k.region->rect, k.rect);
        EXPECT_DOUBLE_EQ(k.region->time, k.time);
        EXPECT_EQ(maskPixels(*k.region), k.mask);
        // A region that someone still holds must not be handed out again, so the last frame may
        // not contain any of the held objects.
        for (const auto& r : View(d).segmentation().regions) EXPECT_NE(r.get(), k.region.get());
    }
}

}  // namespace
