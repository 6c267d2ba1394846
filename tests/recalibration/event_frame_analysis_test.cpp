/*
 * Checks how one camera frame is turned into a star list and a usable pixel map, or into a
 * numbered reason for refusing it. Flat and patterned gray images drive the early gates (masked
 * share, background median, spread, saturated share), where reason 11, too few stars, shows that
 * the gates before it let a starless frame through. The helpers for the trail, the grid, medians,
 * star shapes and sort order are then tested alone at their limits. Rendered skies with a drawn
 * streak finally run the whole path, so the star list, the map and the cell counts can be checked
 * against each other.
 */
#include "recalibration/event_frame_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

#include "catalog/bright_star_catalog.h"
#include "recalibration/robust_statistics.h"
#include "tests/support/event_scene.h"
#include "tests/support/star_field.h"

namespace {

// Builds a gray image by asking value for each pixel. The callback takes the column first and the
// row second, the reverse of the loop order here, so a pattern that mixes them up is drawn
// transposed.
Image MakeGray(int w, int h, const std::function<std::uint8_t(int, int)>& value) {
    Image image(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h), ImageFormatGray8);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < w; ++j) image.Row(static_cast<std::uint64_t>(i))[j] = value(j, i);
    }
    return image;
}

// Lifts the masked share limit to 1.0, so that small frames reach the later gates. The excluded
// border and bottom band weigh heavily there: a 120 x 148 frame loses about 49% of its pixels to
// them.
EventRecalibrationConfig AnyMaskedShare() {
    EventRecalibrationConfig config;
    config.max_masked_fraction = 1.0;
    return config;
}

TEST(EventFrameAnalysis, UnusableFrameGivesTooFewStarsAndNoFigures) {
    const Image rgb(64, 64, ImageFormatRgb24);
    const Image none;
    // An RGB frame and an empty one must take the same way out. The refusal comes before a map is
    // built, hence the empty usable_mask and zero figures rather than a masked share of 1.
    for (const Image* frame : {&rgb, &none}) {
        const EventFrameAnalysis a = AnalyzeEventFrame(*frame, nullptr, {}, {});
        EXPECT_FALSE(a.accepted);
        EXPECT_EQ(a.reason, 11);
        EXPECT_TRUE(a.usable_mask.empty());
        EXPECT_EQ(a.masked_fraction, 0.0);
        EXPECT_EQ(a.background_median, 0.0);
    }
}

// The mask is one column too wide. Reason 7 comes back even though the limit is 1.0, so this
// refusal does not depend on the configured share. The map is still delivered at the frame's size,
// filled with zeros.
TEST(EventFrameAnalysis, MaskOfAnotherSizeRefusesTheWholeFrame) {
    const Image frame = MakeGray(120, 100, [](int, int) { return std::uint8_t{20}; });
    const Image mask = MakeGray(121, 100, [](int, int) { return std::uint8_t{255}; });
    const EventFrameAnalysis a = AnalyzeEventFrame(frame, &mask, {}, AnyMaskedShare());
    EXPECT_EQ(a.reason, 7);
    EXPECT_EQ(a.masked_fraction, 1.0);
    ASSERT_EQ(a.usable_mask.size(), 120u * 100u);
    EXPECT_TRUE(std::all_of(a.usable_mask.begin(), a.usable_mask.end(), [](std::uint8_t v) { return v == 0; }));
    EXPECT_TRUE(a.stars.empty());
}

// The lowest 48 rows are never usable, and this frame is exactly 48 rows high. Its masked share of
// 1.0 equals the limit and passes, because the gate refuses only what lies above it. With no
// usable pixel the median and the spread are 0, not the gray level 30.
TEST(EventFrameAnalysis, FrameWithoutUsableRowsEndsWithTooFewStars) {
    const Image frame = MakeGray(200, 48, [](int, int) { return std::uint8_t{30}; });
    const EventFrameAnalysis a = AnalyzeEventFrame(frame, nullptr, {}, AnyMaskedShare());
    EXPECT_EQ(a.reason, 11);
    EXPECT_EQ(a.masked_fraction, 1.0);
    EXPECT_EQ(a.background_median, 0.0);
    EXPECT_EQ(a.background_mad, 0.0);
}

// 120 x 148: the analysis region is columns 10..109 and rows 10..99, 9000 pixels.
TEST(EventFrameAnalysis, BackgroundGatesPassAtTheirLimitsAndFailJustBeyond) {
    // One background pattern and the reason it must end with. Reason 11 marks a pattern that
    // passed the background gates, since none of these images holds enough stars.
    struct Case {
        const char* name;
        std::function<std::uint8_t(int, int)> value;
        RecalibrationReason reason;
    };
    // Makes a pattern whose first count pixels of the analysis region, taken row by row, are 255
    // and the rest 40. Pixels outside the region stay at 40, so count alone sets the saturated
    // share.
    auto saturated_first = [](int count) {
        return [count](int j, int i) {
            const int index = (i - 10) * 100 + (j - 10);
            const bool inside = j >= 10 && j < 110 && i >= 10 && i < 100;
            return std::uint8_t{inside && index < count ? std::uint8_t{255} : std::uint8_t{40}};
        };
    };
    // The checkerboards split the 9000 pixels evenly between two levels, so the median falls
    // halfway: 220 and 221 give 220.5. Levels 100 and 170 have median 135 and every deviation is
    // 35; 100 and 171 give 135.5 and 35.5. For saturation, 180 / 9000 is exactly 0.02 and one
    // pixel more goes over.
    const Case cases[] = {
        {"median 220", [](int, int) { return std::uint8_t{220}; }, 11},
        {"median 220.5", [](int j, int i) { return std::uint8_t((i + j) % 2 ? 221 : 220); }, 8},
        {"mad 35", [](int j, int i) { return std::uint8_t((i + j) % 2 ? 170 : 100); }, 11},
        {"mad 35.5", [](int j, int i) { return std::uint8_t((i + j) % 2 ? 171 : 100); }, 9},
        {"saturated 0.02", saturated_first(180), 11},
        {"saturated above 0.02", saturated_first(181), 10},
    };
    for (const Case& c : cases) {
        const Image frame = MakeGray(120, 148, c.value);
        const EventFrameAnalysis a = AnalyzeEventFrame(frame, nullptr, {}, AnyMaskedShare());
        EXPECT_EQ(a.reason, c.reason) << c.name;
        EXPECT_FALSE(a.accepted) << c.name;
    }
    // The saturated share is taken over the usable pixels: 180 / 9000 = 0.02, where the whole
    // frame of 17760 pixels would give about 0.01. The masked share, by contrast, is taken over
    // the whole frame.
    const Image frame = MakeGray(120, 148, saturated_first(180));
    const EventFrameAnalysis a = AnalyzeEventFrame(frame, nullptr, {}, AnyMaskedShare());
    EXPECT_DOUBLE_EQ(a.saturated_fraction, 0.02);
    EXPECT_NEAR(a.masked_fraction, 1.0 - 9000.0 / (120.0 * 148.0), 1e-15);
}

// With no mask and no trail, only the fixed margins count. They leave 380 x 242 = 91960 of 120000
// pixels, so the masked share is above 0.2 and the frame is refused before its background matters.
TEST(EventFrameAnalysis, MaskedShareAboveTheLimitIsRefused) {
    const Image frame = MakeGray(400, 300, [](int, int) { return std::uint8_t{20}; });
    EventRecalibrationConfig config;
    config.max_masked_fraction = 0.2;  // border and bottom band alone mask about 26%
    EXPECT_EQ(AnalyzeEventFrame(frame, nullptr, {}, config).reason, 7);
}

// The map holds 1 for usable and 0 for excluded pixels, row by row, and the last argument widens
// both the box and the trajectory points.
TEST(ExcludeTrailRegion, BoxIsHalfOpenAndDiscsAreRound) {
    const std::int64_t w = 40;
    const std::int64_t h = 30;
    std::vector<std::uint8_t> map(static_cast<std::size_t>(w * h), 1);
    EventTrail trail;
    trail.left = 10;
    trail.top = 10;
    trail.right = 12;
    trail.bottom = 11;
    // The box covers columns 10 and 11 and row 10. A margin of 2 on each side clears columns 8 to
    // 13 and rows 8 to 12, and right and bottom stay exclusive after widening.
    ExcludeTrailRegion(map, w, h, trail, 2);
    for (std::int64_t i = 0; i < h; ++i) {
        for (std::int64_t j = 0; j < w; ++j) {
            const bool cleared = j >= 8 && j < 14 && i >= 8 && i < 13;
            EXPECT_EQ(map[static_cast<std::size_t>(i * w + j)], cleared ? 0 : 1) << j << "," << i;
        }
    }

    std::fill(map.begin(), map.end(), std::uint8_t{1});
    const std::vector<std::pair<std::int64_t, std::int64_t>> points = {{30, 20}};
    trail = {};
    trail.left = 5;  // left >= right: the box excludes nothing
    trail.right = 5;
    trail.top = 0;
    trail.bottom = 30;
    trail.trajectory = points;
    // An empty box must be dropped before the margin is added, or columns 2 to 7 would be cleared
    // here. What remains is the disc of radius 3 around (30, 20).
    ExcludeTrailRegion(map, w, h, trail, 3);
    std::size_t cleared = 0;
    for (std::int64_t i = 0; i < h; ++i) {
        for (std::int64_t j = 0; j < w; ++j) {
            // The rim belongs to the disc: a pixel at distance exactly 3 is cleared. That makes 29
            // pixels, where a square of the same reach would clear 49.
            const bool inside = (j - 30) * (j - 30) + (i - 20) * (i - 20) <= 9;
            EXPECT_EQ(map[static_cast<std::size_t>(i * w + j)], inside ? 0 : 1);
            cleared += inside ? 1 : 0;
        }
    }
    EXPECT_EQ(cleared, 29u);
}

// Adding a margin to such coordinates, or squaring their distance to a pixel, would overflow a
// signed integer, which is undefined in C++. A wrapped result could also land inside the image and
// clear pixels far from the trail.
TEST(ExcludeTrailRegion, CoordinatesNearTheInt64LimitsDoNotWrap) {
    const std::int64_t w = 20;
    const std::int64_t h = 20;
    std::vector<std::uint8_t> map(static_cast<std::size_t>(w * h), 1);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    // The third point lies on row 5, inside the image, while its column is far outside. A row
    // check alone would therefore not discard it.
    const std::vector<std::pair<std::int64_t, std::int64_t>> points = {{kMax, kMax}, {kMin, kMin}, {kMax - 1, 5}};
    EventTrail trail;
    trail.left = kMin;
    trail.top = kMin + 1;
    trail.right = kMin + 2;
    trail.bottom = kMin + 3;
    trail.trajectory = points;
    ExcludeTrailRegion(map, w, h, trail, 12);
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](std::uint8_t v) { return v == 1; }));

    trail = {};
    // Here the box spans almost the whole integer range, so the widened edges have to be clamped
    // to the image. The right outcome is the opposite one: every pixel is cleared.
    trail.left = kMin;
    trail.top = kMin;
    trail.right = kMax;
    trail.bottom = kMax;
    ExcludeTrailRegion(map, w, h, trail, 12);
    EXPECT_TRUE(std::all_of(map.begin(), map.end(), [](std::uint8_t v) { return v == 0; }));
}

// The image is cut into 3 x 3 cells numbered row by row, here 100 px wide. A position on a border
// belongs to the later cell, so (100, 100) gives 1 * 3 + 1 = 4. Positions off the image go to the
// nearest edge cell, and a NaN column counts as column 0, which with row 1 gives 3.
TEST(GridCellIndex, ClampsOffImagePositions) {
    EXPECT_EQ(GridCellIndex(300, 300, -3, 10), 0);
    EXPECT_EQ(GridCellIndex(300, 300, 300, 10), 2);
    EXPECT_EQ(GridCellIndex(300, 300, 299.999, 299.999), 8);
    EXPECT_EQ(GridCellIndex(300, 300, 100, 100), 4);
    EXPECT_EQ(GridCellIndex(300, 300, std::nan(""), 150), 3);
}

// Empty input yields 0, and an even count yields the mean of the two middle values. Around 3 the
// deviations of the list are 2, 1, 0, 1 and 97, whose median is 1, so the value 100 has no pull.
TEST(RobustStatistics, MediansOfListsAndHistograms) {
    EXPECT_EQ(MedianOfValues({}), 0.0);
    EXPECT_EQ(MedianOfValues({3, 1, 2}), 2.0);
    EXPECT_EQ(MedianOfValues({4, 1, 2, 3}), 2.5);
    EXPECT_EQ(MedianAbsoluteDeviation({1, 2, 3, 4, 100}, 3), 1.0);
    GrayHistogram h{};
    EXPECT_EQ(HistogramMedian(h), 0.0);
    EXPECT_EQ(HistogramMad(h, 0.0), 0.0);
    h[10] = 2;
    h[13] = 2;
    EXPECT_EQ(HistogramMedian(h), 11.5);
    EXPECT_EQ(HistogramMad(h, 11.5), 1.5);
    // Five values now: 10, 10, 13, 13, 13. The middle one is 13, and since three of the deviations
    // from it are 0, the median deviation drops to 0 as well.
    h[13] = 3;
    EXPECT_EQ(HistogramMedian(h), 13.0);
    EXPECT_EQ(HistogramMad(h, 13.0), 0.0);
}

// Fills in the fields these tests vary. The peak of 100 is well below saturation, so a test about
// saturated stars must raise it itself.
StarObservation Star(double x, double y, double fwhm, double flux, double snr) {
    StarObservation s;
    s.x = x;
    s.y = y;
    s.fwhm = fwhm;
    s.flux = flux;
    s.snr = snr;
    s.peak = 100.0;
    return s;
}

TEST(FilterStarShapes, LimitsAndOutliers) {
    std::vector<StarObservation> stars;
    // The twenty good stars have widths from 2.50 to 2.69 and rows 0 to 19. The bad ones all sit
    // on row 50, which lets the last check tell the two kinds apart by y alone.
    for (int k = 0; k < 20; ++k) stars.push_back(Star(k, k, 2.5 + 0.01 * k, 1000.0 + k, 30.0 + 0.1 * k));
    stars.push_back(Star(1, 50, 9.0, 1000.0, 30.0));   // far too wide
    stars.push_back(Star(2, 50, 2.5, 1000.0, 4.99));   // below SNR 5
    stars.push_back(Star(3, 50, 0.79, 1000.0, 30.0));  // below FWHM 0.8
    stars.push_back(Star(4, 50, 2.5, 1000.0, 30.0));
    stars.back().peak = 250.0;  // saturated peak
    const std::vector<StarObservation> kept = FilterStarShapes(stars);
    ASSERT_EQ(kept.size(), 20u);
    for (const StarObservation& s : kept) EXPECT_LT(s.y, 50.0);
}

TEST(IsStarOnUsablePixel, RoundsHalfAwayAndChecksBounds) {
    std::vector<std::uint8_t> map(10 * 10, 1);
    // Pixel (5, 3) is the one blocked place, as the map is indexed by row * width + column.
    map[3 * 10 + 5] = 0;
    EXPECT_FALSE(IsStarOnUsablePixel(Star(4.5, 3.0, 2, 1, 10), 10, 10, map));  // rounds to 5
    EXPECT_TRUE(IsStarOnUsablePixel(Star(4.49, 3.0, 2, 1, 10), 10, 10, map));
    // 9.01 would round to the valid column 9, and -0.01 below would round to 0. Both are refused,
    // so the bounds apply to the position before it is rounded. NaN is refused too; it has no
    // integer value to index with.
    EXPECT_FALSE(IsStarOnUsablePixel(Star(9.01, 3.0, 2, 1, 10), 10, 10, map));
    EXPECT_FALSE(IsStarOnUsablePixel(Star(-0.01, 3.0, 2, 1, 10), 10, 10, map));
    EXPECT_FALSE(IsStarOnUsablePixel(Star(std::nan(""), 3.0, 2, 1, 10), 10, 10, map));
}

// std::sort does not keep the order of elements that compare equal. If the comparison left two
// different stars tied, their places would depend on the input order, and so would the ids given
// out by place.
TEST(StarObservationLess, OrderDependsOnlyOnValues) {
    std::vector<StarObservation> stars;
    // Positions repeat after 15 stars, so pairs such as 0 and 15 tie on x and y and must be told
    // apart by a later field. The snr differs for every star, so comparing it identifies the exact
    // star in each place.
    for (int k = 0; k < 30; ++k) stars.push_back(Star(k % 3, k % 5, 2.0 + k % 2, 100.0 + k % 7, 10.0 + k));
    std::vector<StarObservation> first = stars;
    std::sort(first.begin(), first.end(), StarObservationLess);
    std::mt19937 random(7);
    for (int round = 0; round < 5; ++round) {
        std::shuffle(stars.begin(), stars.end(), random);
        std::sort(stars.begin(), stars.end(), StarObservationLess);
        for (std::size_t i = 0; i < stars.size(); ++i) {
            EXPECT_EQ(stars[i].x, first[i].x);
            EXPECT_EQ(stars[i].y, first[i].y);
            EXPECT_EQ(stars[i].snr, first[i].snr);
        }
    }
}

// A night sky at 110"/px with a bright meteor streak and a masked corner.
class SyntheticEventFrame : public ::testing::Test {
protected:
    // Renders the sky first and paints the streak over it, so the streak stays at 255 whatever
    // noise lies below. The trail handed to the analysis and the painted pixels describe the same
    // streak.
    void SetUp() override {
        config_.width = 1920;
        config_.height = 1080;
        config_.solution = star_field::StarFieldConfig::DefaultSolution();
        config_.solution.pointing.scale_x = 110.0;
        config_.solution.pointing.scale_y = 110.0;
        config_.solution.pointing.ra0_rad = 1.2;
        config_.solution.pointing.dec0_rad = 0.6;
        config_.noise_sigma = 2.0;
        config_.sky_level = 25.0;
        field_ = star_field::RenderStarField(config_, GetBrightStarCatalog());
        // Streak from (300, 200) to (600, 400), 5 px wide, saturated.
        for (int t = 0; t <= 300; ++t) {
            const double x = 300 + t;
            const double y = 200 + t * 200.0 / 300.0;
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    field_.image.Row(static_cast<std::uint64_t>(std::lround(y) + dy))[std::lround(x) + dx] = 255;
                }
            }
            // Every thirtieth step becomes a trajectory point, 11 in all from t = 0 to 300.
            if (t % 30 == 0) trajectory_.push_back({std::lround(x), std::lround(y)});
        }
        // The box is half-open: the painted block reaches columns 298 to 602 and rows 198 to 402,
        // so right and bottom are one more than the last painted pixel.
        trail_.left = 298;
        trail_.top = 198;
        trail_.right = 603;
        trail_.bottom = 403;
        trail_.trajectory = trajectory_;
        // In the mask 0 blocks a pixel and 255 leaves it open. The blocked corner starts at column
        // 1600 and ends above row 250.
        mask_ = MakeGray(1920, 1080,
                         [](int j, int i) { return static_cast<std::uint8_t>(j >= 1600 && i < 250 ? 0 : 255); });
    }

    star_field::StarFieldConfig config_;
    star_field::StarField field_;
    std::vector<std::pair<std::int64_t, std::int64_t>> trajectory_;
    EventTrail trail_;
    Image mask_;
};

TEST_F(SyntheticEventFrame, AcceptsAndKeepsStarsAwayFromTrailAndMask) {
    const EventFrameAnalysis a = AnalyzeEventFrame(field_.image, &mask_, trail_, {});
    ASSERT_TRUE(a.accepted) << a.reason;
    EXPECT_EQ(a.reason, 0);
    EXPECT_GE(a.stars.size(), 20u);
    EXPECT_NEAR(a.background_median, 25.0, 1.0);
    EXPECT_LT(a.saturated_fraction, 0.02);
    ASSERT_EQ(a.usable_mask.size(), 1920u * 1080u);
    int counted = 0;
    for (std::size_t k = 0; k < a.stars.size(); ++k) {
        const StarObservation& s = a.stars[k];
        // Ids start at 1 and follow the sorted order of the list, so they are given out after
        // sorting.
        EXPECT_EQ(s.id, static_cast<int>(k) + 1);
        EXPECT_FALSE(s.manual);
        if (k > 0) {
            EXPECT_FALSE(StarObservationLess(s, a.stars[k - 1]));
        }
        // Stars also keep 2 px away from the masked corner, and below they keep 12 px away from
        // the trail box, so that light from a blocked area does not pass for a star.
        EXPECT_FALSE(s.x >= 1600 - 2 && s.y < 250 + 2) << s.x << "," << s.y;
        EXPECT_FALSE(s.x > 298 - 12 && s.x < 603 + 12 && s.y > 198 - 12 && s.y < 403 + 12) << s.x << "," << s.y;
        EXPECT_GE(s.y, 10.0);
        EXPECT_LT(s.y, 1080.0 - 48.0);
    }
    // Each reported star falls into exactly one grid cell, so the cell counts must add up to the
    // length of the list.
    for (int c : a.cell_star_counts) counted += c;
    EXPECT_EQ(counted, static_cast<int>(a.stars.size()));
    // The streak, the corner and the bands are off the usable map.
    EXPECT_EQ(a.usable_mask[300u * 1920u + 450u], 0);
    EXPECT_EQ(a.usable_mask[100u * 1920u + 1800u], 0);
    EXPECT_EQ(a.usable_mask[1050u * 1920u + 900u], 0);
    // Open sky at column 200, row 800. Without this check a map of nothing but zeros would pass
    // the three above.
    EXPECT_EQ(a.usable_mask[800u * 1920u + 200u], 1);
}

TEST_F(SyntheticEventFrame, GridAndStarCountGates) {
    EventRecalibrationConfig strict;
    strict.min_stars = 100000;
    const EventFrameAnalysis few = AnalyzeEventFrame(field_.image, &mask_, trail_, strict);
    EXPECT_EQ(few.reason, 11);
    EXPECT_FALSE(few.stars.empty());  // the stars found are still reported

    // Everything but the top band of cells masked: one occupied row.
    const Image top_only =
        MakeGray(1920, 1080, [](int, int i) { return static_cast<std::uint8_t>(i < 350 ? 255 : 0); });
    // About two thirds of the frame is masked here, so the share limit is lifted, and few stars
    // are asked for, so that the grid gate decides.
    EventRecalibrationConfig loose;
    loose.max_masked_fraction = 1.0;
    loose.min_stars = 3;
    loose.min_grid_cells = 3;
    const EventFrameAnalysis row = AnalyzeEventFrame(field_.image, &top_only, trail_, loose);
    EXPECT_EQ(row.reason, 13);
    // Cells are 360 px high and the mask ends at row 350, so stars can occur only in cells 0 to 2.
    // Cells 3 and 6 begin the two lower rows.
    EXPECT_EQ(row.cell_star_counts[3] + row.cell_star_counts[6], 0);

    EventRecalibrationConfig every_cell;
    every_cell.min_grid_cells = 9;
    every_cell.max_masked_fraction = 1.0;
    const EventFrameAnalysis all = AnalyzeEventFrame(field_.image, &mask_, trail_, every_cell);
    // Whether all nine cells hold a star depends on the rendered sky, so the expected reason is
    // derived from the reported counts: 0 if none is empty, otherwise 13.
    const bool every =
        std::all_of(all.cell_star_counts.begin(), all.cell_star_counts.end(), [](int c) { return c > 0; });
    EXPECT_EQ(all.reason, every ? 0 : 13);
}

// The mount at azimuth 120, altitude 50, 60 degrees across 1280 x 720, in the
// bright and noisier sky of dawn, with a saturated streak. The sky's noise
// inside a star's wide photometry aperture must not swell the measured
// widths past the shape limit: the real stars pass and the event goes on to
// the solve.
TEST(DawnEventFrame, EnoughStarsPassTheShapeFilter) {
    event_scene::Frame frame;
    frame.width = 1280;
    frame.height = 720;
    // 60 degrees over 1280 columns come to 168.75 arcseconds per pixel.
    frame.scale_arcsec = 60.0 * 3600.0 / 1280.0;
    const double dawn = event_scene::kEventTime + 3600.0;
    star_field::StarFieldConfig config;
    config.width = frame.width;
    config.height = frame.height;
    // The aim is built for the event time, an hour before dawn, while the projection below is
    // taken at dawn itself. The sky is therefore drawn as it stands at the later time.
    config.solution = event_scene::StoredAim(50.0, 120.0, 0.3, dawn - 3600.0, frame);
    config.projection = event_scene::ContextAt(dawn);
    config.sky_level = 120.0;
    config.noise_sigma = 6.0;
    star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    std::vector<std::pair<std::int64_t, std::int64_t>> trajectory;
    for (std::int64_t t = 0; t <= 200; ++t) {
        const std::int64_t x = 800 + t;
        const std::int64_t y = 200 + t / 2;
        for (int d = -2; d <= 2; ++d) field.image.Row(static_cast<std::uint64_t>(y + d))[x] = 255;
        if (t % 30 == 0) trajectory.push_back({x, y});
    }
    const EventTrail trail{798, 198, 1003, 303, trajectory};
    const EventRecalibrationConfig defaults;

    const EventFrameAnalysis a = AnalyzeEventFrame(field.image, nullptr, trail, defaults);
    EXPECT_NE(a.reason, 12);
    // The limit is read from the normalized settings.
    EXPECT_GE(static_cast<std::int64_t>(a.stars.size()), NormalizeRecalibrationConfig(defaults).min_stars);
    EXPECT_TRUE(a.accepted) << a.reason;
    // What passes is mostly stars, not noise: on one that was drawn.
    int drawn = 0;
    for (const StarObservation& s : a.stars) {
        for (const star_field::TruthStar& t : field.truth) {
            if (std::hypot(s.x - t.x, s.y - t.y) <= 2.0) {
                ++drawn;
                // A detection counts once, even when two drawn stars lie within 2 px of it.
                break;
            }
        }
    }
    // The product is formed before the integer division, which rounds down: 21 stars require 15
    // matches.
    EXPECT_GE(drawn, static_cast<int>(a.stars.size() * 3 / 4));
}

}  // namespace
