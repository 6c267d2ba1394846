/*
 * Checks the blind search in two layers. The planning helpers, which choose field-of-view bands,
 * crops, passes, scale ranges and the stars of a crop, are tested directly against worked numbers,
 * and the roll is tested on synthetic TAN solutions. RunBlindSearch is then run whole on a small
 * star pool with an empty index list, so a crop ends either at the star count or at the index
 * choice. The order of the attempts is read back from the log lines it writes, so those texts are
 * part of what these tests pin down.
 */
#include "solve/blind_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "solve/match_wcs.h"
#include "astro/time_coords.h"
#include "tests/support/log_capture.h"

namespace {

// A positive hint puts one band in front of the three standard ones, from 0.55 to 1.6 times the
// hint. A hint of 50 gives 27.5 to 80. A hint of 150 would reach 240, so its upper end is held at
// 178. Zero and negative values mean no hint.
TEST(BlindSearchPlan, FieldOfViewBands) {
    struct Case {
        double hint;
        std::vector<std::pair<double, double>> bands;
    };
    const Case cases[] = {
        {0.0, {{30, 75}, {70, 135}, {10, 32}}},
        {-5.0, {{30, 75}, {70, 135}, {10, 32}}},
        {50.0, {{27.5, 80}, {30, 75}, {70, 135}, {10, 32}}},
        {150.0, {{82.5, 178}, {30, 75}, {70, 135}, {10, 32}}},
    };
    for (const Case& c : cases) {
        const auto bands = BuildFovBands(c.hint);
        ASSERT_EQ(bands.size(), c.bands.size()) << c.hint;
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_DOUBLE_EQ(bands[i].lo_deg, c.bands[i].first) << c.hint << " band " << i;
            EXPECT_DOUBLE_EQ(bands[i].hi_deg, c.bands[i].second) << c.hint << " band " << i;
        }
    }
}

// Each crop is a fraction of the frame placed round a centre that is also a fraction. Crop 4 takes
// 0.55 of 1920 x 1080, which is 1056 x 594, round (576, 540), so its corner is 576 - 528 = 48 and
// 540 - 297 = 243. In the 20 px high image the corner would fall at (20 - 32) / 2 = -6 and is held
// at 0.
TEST(BlindSearchPlan, CropRectangles) {
    struct Case {
        std::size_t crop;
        std::int32_t width, height;
        CropRect expected;
    };
    const Case cases[] = {
        {0, 1920, 1080, {480, 270, 960, 540}},
        {1, 1920, 1080, {336, 189, 1248, 702}},
        {3, 1920, 1080, {144, 81, 1632, 918}},
        {4, 1920, 1080, {48, 243, 1056, 594}},
        {5, 1920, 1080, {816, 243, 1056, 594}},
        {7, 1920, 1080, {432, 459, 1056, 594}},
        // Below 32 px a side grows to 32 and the corner stays inside.
        {2, 60, 50, {14, 9, 32, 32}},
        {2, 40, 20, {4, 0, 32, 32}},
    };
    for (const Case& c : cases) {
        const CropRect r = MakeCropRect(AutoSolveCropSpecs()[c.crop], c.width, c.height);
        EXPECT_EQ(r.x0, c.expected.x0) << "crop " << c.crop << " of " << c.width;
        EXPECT_EQ(r.y0, c.expected.y0) << "crop " << c.crop << " of " << c.width;
        EXPECT_EQ(r.width, c.expected.width) << "crop " << c.crop << " of " << c.width;
        EXPECT_EQ(r.height, c.expected.height) << "crop " << c.crop << " of " << c.width;
    }
}

// The pass that uses the pointing hint exists only when there is one, so without it the list
// starts at what was the second pass. The last pass trades time for depth: far more quads, more
// field stars, but only the first band.
TEST(BlindSearchPlan, PassesAndScaleRanges) {
    const auto with_hint = BuildSearchPasses(true);
    ASSERT_EQ(with_hint.size(), 3u);
    EXPECT_TRUE(with_hint[0].use_hint);
    EXPECT_EQ(with_hint[0].max_quads, 4000);
    EXPECT_EQ(with_hint[0].max_matches, 30000);
    EXPECT_FALSE(with_hint[1].use_hint);
    EXPECT_EQ(with_hint[2].max_quads, 400000);
    EXPECT_EQ(with_hint[2].max_matches, 0);
    EXPECT_EQ(with_hint[2].field_stars, 60);
    EXPECT_TRUE(with_hint[2].first_band_only);
    const auto without = BuildSearchPasses(false);
    ASSERT_EQ(without.size(), 2u);
    EXPECT_FALSE(without[0].use_hint);
    EXPECT_EQ(without[0].field_stars, 30);

    // Scale is degrees x 3600 / width in arcseconds per pixel. The limits of 0.5 and 180 degrees
    // over 1000 px give 1.8 and 648.
    const ScaleRange bounds = SearchScaleBounds(1000);
    EXPECT_DOUBLE_EQ(bounds.lo, 1.8);
    EXPECT_DOUBLE_EQ(bounds.hi, 648.0);
    const ScaleRange band = BandScaleRange({10.0, 32.0}, 1000, bounds);
    EXPECT_DOUBLE_EQ(band.lo, 36.0);
    EXPECT_DOUBLE_EQ(band.hi, 115.2);
    // A band beyond the bounds is cut to them; an empty image counts as 1 px wide.
    const ScaleRange wide = BandScaleRange({170.0, 240.0}, 1000, bounds);
    // 240 degrees over 1000 px would be 864, above the upper bound of 648.
    EXPECT_DOUBLE_EQ(wide.hi, 648.0);
    EXPECT_DOUBLE_EQ(SearchScaleBounds(0).hi, 648000.0);
}

// The elevation must be above 0.5 and at most 90 degrees. The search tests below pass -1000 to say
// that there is no pointing hint.
TEST(BlindSearchPlan, PointingHintNeedsAnElevationInRange) {
    const ProjectionContext context{40.0 * astro::kDegToRad, 116.0 * astro::kDegToRad, 2460000.25, true};
    struct Case {
        double az, el;
        bool valid;
    };
    // NaN fails every ordered comparison, so a range check written as a rejection of low and high
    // values would let it through. Both angles are tried.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{120.0, 0.5, false},     {120.0, 0.51, true}, {120.0, 90.0, true}, {120.0, 90.01, false},
                          {120.0, -1000.0, false}, {nan, 45.0, false},  {120.0, nan, false}};
    for (const Case& c : cases) EXPECT_EQ(MakePointingHint(c.az, c.el, context).valid, c.valid) << c.az << " " << c.el;

    // The hint is the J2000 place of that horizon position at the run's moment.
    const PointingHint hint = MakePointingHint(120.0, 35.0, context);
    // Converting the hint back with the same moment, site and refraction setting must return the
    // horizon position it was made from, which tests it without a table of expected sky places.
    double alt = 0.0, az = 0.0;
    J2000ToHorizontal(context.jd, context.lat_rad, context.lon_rad, true, hint.ra_deg * astro::kDegToRad,
                      hint.dec_deg * astro::kDegToRad, alt, az);
    EXPECT_NEAR(alt / astro::kDegToRad, 35.0, 1e-6);
    EXPECT_NEAR(az / astro::kDegToRad, 120.0, 1e-6);
}

// The rectangle covers x from 100 up to but not including 300, and y from 50 up to but not
// including 150. Stars 1, 3 and 5 are the brightest but lie on or just past an edge. The rest come
// back as indexes into the pool, by flux 30, 9 and 5.
TEST(BlindSearchPlan, StarsInCropAreHalfOpenAndBrightestFirst) {
    const CropRect rect{100, 50, 200, 100};
    auto star = [](double x, double y, double flux) {
        StarObservation o;
        o.x = x;
        o.y = y;
        o.flux = flux;
        return o;
    };
    const std::vector<StarObservation> pool = {star(100.0, 60.0, 5.0),   star(300.0, 60.0, 50.0),
                                               star(299.99, 60.0, 9.0),  star(150.0, 49.99, 70.0),
                                               star(150.0, 149.9, 30.0), star(150.0, 150.0, 80.0)};
    EXPECT_EQ(StarsInCrop(pool, rect), (std::vector<std::size_t>{4, 2, 0}));
}

TEST(BlindSearchPlan, CropFailureTextIgnoresTheLocale) {
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale object takes ownership of the facet, so the bare new needs no delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string text = CropFailureText(0.65, "星池内星数不足");
    // The old locale is put back before the checks, so that a failing one cannot leave the decimal
    // comma in force for later tests.
    std::locale::global(previous);
    EXPECT_EQ(text, "crop 0.650000 星池内星数不足");
    EXPECT_EQ(CropFailureText(0.5, "blind solve failed"), "crop 0.500000 blind solve failed");
}

// A 60-degree-wide TAN solution of a 1920 x 1080 frame whose reference point
// is the pixel (ref_x, ref_y), rotated by `rotate_deg`.
sip_t WideWcs(double ref_x, double ref_y, double ref_dec_deg, double rotate_deg) {
    tan_t tan{};
    tan.crval[0] = 10.0;
    tan.crval[1] = ref_dec_deg;
    tan.crpix[0] = ref_x;
    tan.crpix[1] = ref_y;
    // Degrees per pixel, 0.03125 here, because the CD matrix of a TAN solution maps pixels to
    // degrees.
    const double scale = 60.0 / 1920.0;
    const double c = std::cos(rotate_deg * astro::kDegToRad), s = std::sin(rotate_deg * astro::kDegToRad);
    tan.cd[0][0] = scale * c;
    tan.cd[0][1] = -scale * s;
    tan.cd[1][0] = scale * s;
    tan.cd[1][1] = scale * c;
    tan.imagew = 1920;
    tan.imageh = 1080;
    sip_t sip{};
    sip_wrap_tan(&tan, &sip);
    return sip;
}

// The roll the program's model gives to the direction of north at (x, y):
// north lies at the pixel angle roll - 90 degrees.
double NorthRollDeg(const sip_t& wcs, double x, double y) {
    // North is found numerically: take the sky place of the pixel, step 0.01 degrees up in
    // declination and see which way the pixel moves. A step straight up the image, towards smaller
    // y, has the angle -90 and so gives roll 0.
    double ra = 0.0, dec = 0.0, nx = 0.0, ny = 0.0;
    sip_pixelxy2radec(&wcs, x, y, &ra, &dec);
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_TRUE(sip_radec2pixelxy(&wcs, ra, dec + 0.01, &nx, &ny));
    return std::atan2(ny - y, nx - x) / astro::kDegToRad + 90.0;
}

// Wrapping first makes 359 and 1 degree 2 apart instead of 358.
double DegreesApart(double a, double b) {
    return std::fabs(WrapPi((a - b) * astro::kDegToRad)) / astro::kDegToRad;
}

TEST(BlindRoll, OrientationIsTakenAtTheImageCentre) {
    struct Case {
        const char* name;
        double ref_x, ref_y, ref_dec, rotate;
    };
    const Case cases[] = {
        {"reference at the centre", 960.0, 540.0, 25.0, 17.0},
        {"reference at the centre near the pole", 960.0, 540.0, 80.0, -40.0},
        {"reference in a corner at Dec +60", 0.0, 0.0, 60.0, -40.0},
        {"reference beyond the frame at Dec +60", -500.0, 1300.0, 60.0, 120.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const sip_t wcs = WideWcs(c.ref_x, c.ref_y, c.ref_dec, c.rotate);
        const double orientation = OrientationAtPixel(wcs, 960.0, 540.0);
        // The solver library's orientation and the program's roll differ by half a turn, hence the
        // 180. The limit of 0.01 leaves room for the finite step north.
        EXPECT_LE(DegreesApart(orientation + 180.0, NorthRollDeg(wcs, 960.0, 540.0)), 0.01);
        if (c.ref_x == 960.0 && c.ref_y == 540.0) {
            EXPECT_LE(DegreesApart(orientation, tan_get_orientation(&wcs.wcstan)), 1e-6);
        } else {
            // Here the reference point's own orientation is far off at the centre.
            EXPECT_GT(DegreesApart(tan_get_orientation(&wcs.wcstan) + 180.0, NorthRollDeg(wcs, 960.0, 540.0)), 5.0);
        }
    }
}

// The search order and its texts, without a solver run: crops too poor in
// stars, or no index to hand to the solver.
class BlindSearchOrder : public ::testing::Test {
protected:
    // `count` stars in the middle of a 1920 x 1080 frame, inside every crop.
    void Fill(std::size_t count) {
        // The stars run along y = 540 from x = 900. Nine of them end at 980, inside both the left
        // crop (x 48 to 1104) and the right one (816 to 1872). Calling this twice would append
        // stars with repeated ids.
        for (std::size_t i = 0; i < count; ++i) {
            StarObservation o;
            o.id = static_cast<std::int32_t>(i) + 1;
            o.x = 900.0 + 10.0 * static_cast<double>(i);
            o.y = 540.0;
            o.flux = 100.0;
            pool.push_back(o);
        }
        // The run state only points at the pool, so the pool is a member of the fixture and lives
        // as long as the run.
        run.pool = &pool;
        run.width = 1920;
        run.height = 1080;
        run.cx = 960.0;
        run.cy = 540.0;
    }
    std::vector<StarObservation> pool;
    AutoSolveRunState run;
    IndexList no_indexes;
};

TEST_F(BlindSearchOrder, EveryPassBandAndCropIsTriedInOrder) {
    struct Case {
        double fov_hint;
        double elevation;
        std::size_t crops_tried;
    };
    // No hints: 2 passes x 3 bands x 8 crops. FOV hint: the normal pass tries
    // 4 bands, the deep pass only the hint band. A pointing hint adds a pass.
    const Case cases[] = {{0.0, -1000.0, 48}, {50.0, -1000.0, 40}, {50.0, 45.0, 72}};
    Fill(9);
    for (const Case& c : cases) {
        LogCapture log;
        // Starting from true shows that the search itself writes false.
        bool solved = true;
        const std::string text = RunBlindSearch(run, no_indexes, c.fov_hint, 120.0, c.elevation, 1.7e9, solved);
        EXPECT_FALSE(solved);
        // The returned text is that of the last crop tried, with size 0.55, while the log keeps
        // one warning for each crop. Nine stars is one short of what a crop needs.
        EXPECT_EQ(text, "crop 0.550000 星池内星数不足");
        const auto warnings = log.With("warning|[AutoSolve] band ");
        ASSERT_EQ(warnings.size(), c.crops_tried) << c.fov_hint << " " << c.elevation;
        EXPECT_EQ(warnings.front(), "0 crop 0.50: crop 0.500000 星池内星数不足 (9 stars in crop)");
        EXPECT_EQ(warnings[1], "0 crop 0.65: crop 0.650000 星池内星数不足 (9 stars in crop)");
        EXPECT_EQ(log.With("info|[AutoSolve] FOV search range: ").front(), "0.5-180.0 deg, scale 0.938-337.500\"/px");
    }
}

// With ten stars a crop passes the count check and goes on to choose indexes. The empty list then
// ends the attempt with its own text and no warning.
TEST_F(BlindSearchOrder, TenStarsReachTheIndexChoice) {
    Fill(10);
    LogCapture log;
    bool solved = true;
    EXPECT_EQ(RunBlindSearch(run, no_indexes, 0.0, 0.0, -1000.0, 1.7e9, solved), "No indexes match crop scale range");
    EXPECT_FALSE(solved);
    EXPECT_TRUE(log.With("warning|").empty());
}

TEST_F(BlindSearchOrder, AnEmptyHintBandIsSkippedWithoutAText) {
    // A 400 degree hint gives the band [220, 178]: skipped in every pass, and
    // the deep pass tries nothing else.
    Fill(9);
    LogCapture log;
    bool solved = true;
    RunBlindSearch(run, no_indexes, 400.0, 0.0, -1000.0, 1.7e9, solved);
    const auto warnings = log.With("warning|[AutoSolve] band ");
    // The three standard bands times eight crops in the normal pass give 24. The skipped band
    // still keeps its number, so the first warning carries band 1.
    ASSERT_EQ(warnings.size(), 24u);
    EXPECT_EQ(warnings.front().rfind("1 crop 0.50: ", 0), 0u);
}

}  // namespace
