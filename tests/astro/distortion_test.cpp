/*
 * Pins down the lens distortion model, which maps image offsets between their distorted and
 * undistorted positions, and the magnitude formula with its vignetting. Radial types keep one
 * coefficient list per direction, while polynomial types keep one per axis and direction.
 * Normalize and ResetParams bring these lists into a consistent shape, and Distort and Undistort
 * then evaluate them. Several tests fill the lists by hand and skip Normalize to reach the
 * evaluation directly. Round trips through both directions show where the inverse is exact,
 * iterated or only approximate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "astro/skyfit_solution.h"

namespace {

// Scales passed to the model. The radial types divide offsets by kA, so an offset of 480 becomes
// 480 / 960 = 0.5.
constexpr double kA = 960.0;
constexpr double kB = 540.0;

// Wraps the first value into [-h, h) for a half-range h given second: 3 with h = 2 becomes 3 - 4 =
// -1, and 2 itself becomes -2. A half-range of zero or less leaves the value alone.
TEST(DistortionTest, WrapSymmetric) {
    const double cases[][3] = {{3, 2, -1}, {2, 2, -2},    {-2, 2, -2}, {1, 0, 1},
                               {-3, 2, 1}, {0.5, 2, 0.5}, {7, -1, 7},  {-6.5, 2, 1.5}};
    for (const auto& c : cases) EXPECT_EQ(WrapSymmetric(c[0], c[1]), c[2]) << c[0] << " " << c[1];
}

// Radial counts add up from the flags: 2 for a free centre, 1 for a free aspect, 2 for asymmetry,
// and 1 or 2 radial terms. Type 1 with everything free gives 2 + 1 + 2 + 1 = 6. Polynomial counts
// are per axis, and types 0 and 9 have none.
TEST(DistortionTest, FreeParamCount) {
    struct Case {
        DistortionType type;
        bool force, equal, asym;
        int count;
    };
    const Case cases[] = {
        {0, false, false, false, 0},  {1, false, false, true, 6},  {1, false, false, false, 4},
        {1, true, true, false, 1},    {2, true, true, false, 2},   {2, false, true, true, 6},
        {2, true, false, true, 5},    {3, true, true, false, 12},  {4, false, false, false, 13},
        {5, false, false, false, 14}, {9, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SkyFitDistortion d;
        d.type = c.type;
        d.force_distortion_centre = c.force;
        d.equal_aspect = c.equal;
        d.asymmetry_corr = c.asym;
        EXPECT_EQ(d.FreeParamCount(), c.count) << c.type << c.force << c.equal << c.asym;
    }
    EXPECT_EQ(PolynomialTermCount(3), 12);
    EXPECT_EQ(PolynomialTermCount(5), 14);
    EXPECT_EQ(PolynomialTermCount(2), 0);
}

// A single coefficient can only be k1, so Normalize overrides the flags set here: centre forced,
// aspect equal, asymmetry off. The value is then copied into both directions.
TEST(DistortionTest, FlatRadialListWithOneCoefficient) {
    SkyFitDistortion d;
    d.type = 1;
    d.equal_aspect = false;
    d.asymmetry_corr = true;
    d.params = {0.1};
    d.Normalize(kA, kB);
    EXPECT_EQ(d.params_fwd_x, std::vector<double>{0.1});
    EXPECT_EQ(d.params_rev_x, std::vector<double>{0.1});
    EXPECT_TRUE(d.params_fwd_y.empty());
    EXPECT_TRUE(d.force_distortion_centre);
    EXPECT_TRUE(d.equal_aspect);
    EXPECT_FALSE(d.asymmetry_corr);
    // The forced centre lies at half a pixel, so this point has radius zero and must map exactly
    // to the origin.
    double x = 0.5, y = 0.5;
    d.Undistort(kA, kB, x, y);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    // Radial pull with the centre forced to half a pixel: u = 0.5, s = 0.025.
    x = 480.0;
    y = 0.0;
    d.Distort(kA, kB, x, y);
    EXPECT_DOUBLE_EQ(x, 480.0 * (1 - 0.025) + 0.5);
    EXPECT_DOUBLE_EQ(y, 0.5);
}

// With k1 and k2 at zero, only centre, aspect and asymmetry act, and these invert exactly. The
// seven values are therefore laid out for all flags free: 2 + 1 + 2 + 2.
TEST(DistortionTest, RadialCentreAspectAndAsymmetryAreExactInverses) {
    SkyFitDistortion d;
    d.type = 2;
    d.force_distortion_centre = false;
    d.equal_aspect = false;
    d.asymmetry_corr = true;
    // centre (fractions of A, B), aspect, asymmetry amplitude and turns, k1, k2
    d.params_fwd_x = {0.004, -0.003, 0.02, 3.0, 0.3, 0.0, 0.0};
    d.params_rev_x = d.params_fwd_x;
    d.Normalize(kA, kB);
    RadialDistortionTerms t;
    ASSERT_TRUE(d.RadialTerms(DistortionSide::kDistort, kA, kB, t));
    EXPECT_NEAR(t.centre_x_px, 0.004 * kA, 1e-12);
    EXPECT_NEAR(t.centre_y_px, -0.003 * kB, 1e-12);
    EXPECT_EQ(t.aspect, 0.02);
    EXPECT_EQ(t.asym_amp, 3.0);
    // The angle is stored in turns, so 0.3 becomes 0.3 times 2 pi radians.
    EXPECT_DOUBLE_EQ(t.asym_angle_rad, 0.3 * 2 * 3.141592653589793);
    const double pts[][2] = {{0, 0}, {900, -500}, {-950, 530}, {12.5, 300}};
    for (const auto& p : pts) {
        double x = p[0], y = p[1];
        d.Distort(kA, kB, x, y);
        d.Undistort(kA, kB, x, y);
        EXPECT_NEAR(x, p[0], 1e-9);
        EXPECT_NEAR(y, p[1], 1e-9);
    }
}

// With k1 the two directions agree to first order: the miss grows as s^2.
TEST(DistortionTest, RadialDirectionsAreFirstOrderInverses) {
    SkyFitDistortion d;
    d.type = 1;
    d.force_distortion_centre = true;
    d.params_fwd_x = {0.05};
    d.params_rev_x = {0.05};
    for (double u : {0.1, 0.3, 0.6, 1.0}) {
        // The direction (0.8, 0.6) has length 1, so the radius is exactly u * kA.
        double x = u * kA * 0.8, y = u * kA * 0.6;
        const double r = u * kA;
        double ix = x, iy = y;
        d.Distort(kA, kB, ix, iy);
        d.Undistort(kA, kB, ix, iy);
        const double s = 0.05 * u * u;
        EXPECT_LT(std::hypot(ix - x, iy - y), 3.0 * s * s * r + 1e-9) << u;
        // The lower bound proves the miss is real: the radial inverse reuses k1 and does not
        // iterate. At u = 1, s is 0.05 and s * s * r is 2.4, so the miss must lie between 0.24 and
        // about 7.2.
        EXPECT_GT(std::hypot(ix - x, iy - y), 0.1 * s * s * r) << u;
    }
}

// These flags need three values, two for asymmetry and one for k1, but the list has two.
// RadialTerms then reports failure and both directions return the offset as it came, without even
// the half-pixel shift.
TEST(DistortionTest, ShortRadialListLeavesOffsetsUnchanged) {
    SkyFitDistortion d;
    d.type = 1;
    d.force_distortion_centre = true;
    d.equal_aspect = true;
    d.asymmetry_corr = true;
    d.params_fwd_x = {0.01, 0.2};  // amplitude and angle, no k1
    d.params_rev_x = d.params_fwd_x;
    RadialDistortionTerms t;
    EXPECT_FALSE(d.RadialTerms(DistortionSide::kUndistort, kA, kB, t));
    double x = 100.0, y = -40.0;
    d.Distort(kA, kB, x, y);
    d.Undistort(kA, kB, x, y);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, -40.0);
}

// Type 9 has no free parameters by count, yet evaluation still reads its lists as type 1 would.
// Normalize is skipped so that the lists stay as set.
TEST(DistortionTest, UnknownTypesEvaluateLikeType1) {
    SkyFitDistortion a;
    a.type = 1;
    a.params_fwd_x = {0.07};
    a.params_rev_x = {0.07};
    SkyFitDistortion b = a;
    b.type = 9;
    double ax = 300, ay = 200, bx = 300, by = 200;
    a.Distort(kA, kB, ax, ay);
    b.Distort(kA, kB, bx, by);
    EXPECT_EQ(ax, bx);
    EXPECT_EQ(ay, by);
}

// A fresh model has 0.5 as the first coefficient of each axis and zeros elsewhere. Undistort adds
// it and Distort subtracts it, so 10 goes to 10.5 and back.
TEST(DistortionTest, FreshPolynomialShiftsByHalfAPixel) {
    SkyFitDistortion d;
    d.type = 3;
    d.ResetParams(kA, kB, false);
    ASSERT_EQ(d.params_fwd_x.size(), 12u);
    ASSERT_EQ(d.params.size(), 24u);
    double x = 10.0, y = -20.0;
    d.Undistort(kA, kB, x, y);
    EXPECT_EQ(x, 10.5);
    EXPECT_EQ(y, -19.5);
    d.Distort(kA, kB, x, y);
    EXPECT_EQ(x, 10.0);
    EXPECT_EQ(y, -20.0);
}

TEST(DistortionTest, PolynomialTermsFollowTheirIndex) {
    // One coefficient at a time on the distort side: x' = x - P_x, y' = y - P_y.
    const double x = 30.0, y = -40.0;
    for (int i = 0; i < 14; ++i) {
        SkyFitDistortion d;
        d.type = 5;
        d.params_rev_x.assign(14, 0.0);
        d.params_rev_y.assign(14, 0.0);
        d.params_rev_x[0] = 3.0;  // also moves the centre of R
        d.params_rev_y[0] = 4.0;
        // Added, not assigned, so that at i = 0 the constant becomes 3.001 and is not lost. The
        // radius below is computed after this because that constant is also the x centre of R.
        d.params_rev_x[static_cast<std::size_t>(i)] += 1e-3;
        const double r = std::hypot(x - d.params_rev_x[0], y - d.params_rev_y[0]);
        const double terms_x[14] = {1,         x,         y,         x * x, x * y, y * y,         x * x * x,
                                    x * x * y, x * y * y, y * y * y, x * r, y * r, x * r * r * r, x * std::pow(r, 5)};
        double px = x, py = y;
        d.Distort(kA, kB, px, py);
        const double expect_x = x - 3.0 - 1e-3 * terms_x[i];
        // The tolerance is relative because the last term, x times r to the fifth, reaches about
        // 1e10 before scaling.
        EXPECT_NEAR(px, expect_x, 1e-9 * std::fabs(expect_x) + 1e-12) << i;
        EXPECT_NEAR(py, y - 4.0, 1e-12) << i;
    }
    // The y axis takes y R and x R in swapped places.
    SkyFitDistortion d;
    d.type = 3;
    d.params_rev_x.assign(12, 0.0);
    d.params_rev_y.assign(12, 0.0);
    d.params_rev_y[10] = 1e-3;
    d.params_rev_y[11] = 2e-3;
    double px = x, py = y;
    d.Distort(kA, kB, px, py);
    const double r = std::hypot(x, y);
    // With zero constants r is 50, so y becomes -40 - (1e-3 * -2000 + 2e-3 * 1500) = -41.
    EXPECT_NEAR(py, y - (1e-3 * y * r + 2e-3 * x * r), 1e-9);
    EXPECT_EQ(px, x);
}

// A flat list of 24 is split in half into the reverse lists of x and y, leaving the forward lists
// empty. Undistort then has no coefficients of its own and must solve Distort numerically.
TEST(DistortionTest, FlatPolynomialListIsSplitAndInvertedByIteration) {
    SkyFitDistortion d;
    d.type = 3;
    for (int i = 0; i < 24; ++i) d.params.push_back(0.0);
    d.params[0] = 0.7;
    d.params[1] = 2e-3;
    d.params[3] = 1e-7;
    d.params[10] = 1e-7;
    d.params[12] = -0.4;
    d.params[14] = -1e-3;
    d.params[21] = -2e-7;
    const std::vector<double> flat = d.params;
    d.Normalize(kA, kB);
    EXPECT_EQ(d.params_rev_x, std::vector<double>(flat.begin(), flat.begin() + 12));
    EXPECT_EQ(d.params_rev_y, std::vector<double>(flat.begin() + 12, flat.end()));
    EXPECT_TRUE(d.params_fwd_x.empty());
    EXPECT_TRUE(d.params_fwd_y.empty());
    EXPECT_EQ(d.params, flat);
    const double pts[][2] = {{0, 0}, {950, 530}, {-950, 530}, {400, -300}};
    for (const auto& p : pts) {
        double x = p[0], y = p[1];
        // Undistort comes first because Distort evaluates the polynomial directly, so what remains
        // after the round trip is the error of the iteration.
        d.Undistort(kA, kB, x, y);
        d.Distort(kA, kB, x, y);
        EXPECT_NEAR(x, p[0], 1e-5);
        EXPECT_NEAR(y, p[1], 1e-5);
    }
}

// Empty lists are replaced by a fresh model of the size the type needs: 13 per list for type 4,
// hence 26 in the flat copy.
TEST(DistortionTest, NormalizeFallsBackToAFreshModel) {
    SkyFitDistortion d;
    d.type = 4;
    d.Normalize(kA, kB);
    for (const auto* list : {&d.params_fwd_x, &d.params_fwd_y, &d.params_rev_x, &d.params_rev_y}) {
        ASSERT_EQ(list->size(), 13u);
        EXPECT_EQ((*list)[0], 0.5);
        for (std::size_t i = 1; i < 13; ++i) EXPECT_EQ((*list)[i], 0.0);
    }
    EXPECT_EQ(d.params.size(), 26u);

    SkyFitDistortion r;
    r.type = 2;
    r.force_distortion_centre = false;
    r.Normalize(kA, kB);
    ASSERT_EQ(r.params_fwd_x.size(), 4u);  // centre x, centre y, k1, k2
    // Radial centres are stored as fractions of the scales, so half a pixel is 0.5 / 960 in x and
    // 0.5 / 540 in y.
    EXPECT_DOUBLE_EQ(r.params_fwd_x[0], 0.5 / kA);
    EXPECT_DOUBLE_EQ(r.params_fwd_x[1], 0.5 / kB);
    EXPECT_EQ(r.params_rev_x, r.params_fwd_x);
    EXPECT_EQ(r.params, r.params_rev_x);

    // Type 0 has no coefficients, so Normalize clears whatever the lists still hold.
    SkyFitDistortion zero;
    zero.type = 0;
    zero.params = {1.0};
    zero.params_rev_y = {2.0};
    zero.Normalize(kA, kB);
    EXPECT_TRUE(zero.params.empty());
    EXPECT_TRUE(zero.params_rev_y.empty());
}

// Keeping the centre preserves the first coefficient of each polynomial list and zeroes the
// others. The missing reverse y list takes its centre from the forward one.
TEST(DistortionTest, ResetKeepsTheCentreWhenAsked) {
    SkyFitDistortion p;
    p.type = 3;
    p.params_fwd_x.assign(12, 0.1);
    p.params_fwd_y.assign(12, 0.2);
    p.params_rev_x = {0.3};
    p.ResetParams(kA, kB, true);
    EXPECT_EQ(p.params_fwd_x[0], 0.1);
    EXPECT_EQ(p.params_fwd_y[0], 0.2);
    EXPECT_EQ(p.params_rev_x[0], 0.3);
    EXPECT_EQ(p.params_rev_y[0], 0.2);  // the new forward value of its axis
    EXPECT_EQ(p.params_fwd_x[1], 0.0);

    SkyFitDistortion r;
    r.type = 1;
    r.force_distortion_centre = false;
    r.params_fwd_x = {0.01, 0.02, 0.5};
    r.params_rev_x = {0.03};
    r.ResetParams(kA, kB, true);
    EXPECT_EQ(r.params_fwd_x, (std::vector<double>{0.01, 0.02, 0.0}));
    // Radial directions share one centre: the reverse list's own 0.03 is dropped for the forward
    // values, and k1 goes back to zero.
    EXPECT_EQ(r.params_rev_x, (std::vector<double>{0.01, 0.02, 0.0}));
    r.ResetParams(0.0, -3.0, false);  // sizes <= 0 count as 1
    EXPECT_EQ(r.params_fwd_x, (std::vector<double>{0.5, 0.5, 0.0}));
}

// Lists of the wrong length are cut or padded with zeros, and a missing direction is copied from
// the other one. The radial type needs one value here, so 0.2 and 0.3 are dropped and the unused y
// list is cleared.
TEST(DistortionTest, NormalizeResizesAndMirrorsSides) {
    SkyFitDistortion r;
    r.type = 1;
    r.force_distortion_centre = true;
    r.params_rev_x = {0.1, 0.2, 0.3};
    r.params_fwd_y = {9.0};
    r.Normalize(kA, kB);
    EXPECT_EQ(r.params_fwd_x, std::vector<double>{0.1});
    EXPECT_EQ(r.params_rev_x, std::vector<double>{0.1});
    EXPECT_TRUE(r.params_fwd_y.empty());

    SkyFitDistortion p;
    p.type = 3;
    p.params_fwd_x = {1.0, 2.0};
    p.params_rev_y = {3.0};
    p.Normalize(kA, kB);
    EXPECT_EQ(p.params_rev_x.size(), 12u);
    EXPECT_EQ(p.params_rev_x[1], 2.0);
    EXPECT_EQ(p.params_fwd_y.size(), 12u);
    EXPECT_EQ(p.params_fwd_y[0], 3.0);
    EXPECT_EQ(p.params.size(), 24u);
    // The flat copy holds the reverse x list and then the reverse y list, so index 12 is the first
    // y value.
    EXPECT_EQ(p.params[12], 3.0);
}

// Without positive intensity there is no logarithm to take, and 99 is returned. Otherwise the
// intensity is divided by the fourth power of cos(coefficient * radius) before it becomes a
// magnitude.
TEST(DistortionTest, PhotometricMagnitude) {
    EXPECT_EQ(PhotometricMagnitude(0.0, 10.0, 8.0, 0.001), 99.0);
    EXPECT_EQ(PhotometricMagnitude(-5.0, 10.0, 8.0, 0.001), 99.0);
    EXPECT_DOUBLE_EQ(PhotometricMagnitude(100.0, 500.0, 8.0, 0.0), 8.0 - 5.0);
    const double c = std::cos(0.5);
    EXPECT_DOUBLE_EQ(PhotometricMagnitude(100.0, 500.0, 8.0, 0.001), 8.0 - 2.5 * std::log10(100.0 / (c * c * c * c)));
    const double at_limit = PhotometricMagnitude(1.0, 1571.0, 8.0, 0.001);
    // At 1.571 rad the cosine has passed zero, and the divisor is held at 1e-6, giving 8 - 2.5 * 6
    // = -7.
    EXPECT_DOUBLE_EQ(at_limit, 8.0 - 2.5 * std::log10(1e6));
    // Past pi/2 the vignetting does not turn back: the edge never brightens again.
    double previous = PhotometricMagnitude(1.0, 0.0, 8.0, 0.001);
    for (double r = 100.0; r < 4000.0; r += 100.0) {
        const double m = PhotometricMagnitude(1.0, r, 8.0, 0.001);
        EXPECT_LE(m, previous) << r;
        previous = m;
    }
    // At 3.141 rad the cosine is near -1, and its fourth power would bring the result back to
    // about 8 if the angle were not limited.
    EXPECT_EQ(PhotometricMagnitude(1.0, 3141.0, 8.0, 0.001), at_limit);
}

}  // namespace
