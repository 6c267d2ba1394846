#include "astro/projection.h"
#include "tests/support/sky_angles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "astro/time_coords.h"

using namespace astro;

namespace {

constexpr double kCx = 960.0;
constexpr double kCy = 540.0;

SkyFitPointing Pointing(double ra0, double dec0, double roll, double scale) {
    SkyFitPointing p;
    p.ra0_rad = ra0;
    p.dec0_rad = dec0;
    p.roll_rad = roll;
    p.pos_angle_ref_rad = roll;
    p.scale_x = scale;
    p.scale_y = scale;
    return p;
}

TEST(ProjectionTest, CentreMapsToTheAxis) {
    const SkyFitPointing p = Pointing(1.2, 0.7, 0.4, 60.0);
    double ra = 0, dec = 0;
    p.PixelToSky(kCx, kCy, kCx, kCy, ra, dec);
    EXPECT_EQ(ra, 1.2);
    EXPECT_EQ(dec, 0.7);
    double x = 0, y = 0;
    ASSERT_TRUE(p.SkyToPixel(1.2, 0.7, kCx, kCy, x, y));
    EXPECT_NEAR(x, kCx, 1e-3);
    EXPECT_NEAR(y, kCy, 1e-3);
}

TEST(ProjectionTest, NorthIsUpAndEastIsLeft) {
    const SkyFitPointing p = Pointing(1.0, 0.0, 0.0, 36.0);
    double ra = 0, dec = 0;
    p.PixelToSky(kCx, kCy - 100.0, kCx, kCy, ra, dec);
    EXPECT_NEAR(dec, 1.0 * kDegToRad, 1e-12);
    EXPECT_NEAR(ra, 1.0, 1e-12);
    p.PixelToSky(kCx - 100.0, kCy, kCx, kCy, ra, dec);
    EXPECT_NEAR(ra, 1.0 + 1.0 * kDegToRad, 1e-12);
    EXPECT_NEAR(dec, 0.0, 1e-12);
    // Roll turns the sky in the image: with roll pi/2 north points to +x... or -x.
    const SkyFitPointing rolled = Pointing(1.0, 0.0, kPi / 2, 36.0);
    double x = 0, y = 0;
    ASSERT_TRUE(rolled.SkyToPixel(1.0, 1.0 * kDegToRad, kCx, kCy, x, y));
    EXPECT_NEAR(x, kCx + 100.0, 1e-9);
    EXPECT_NEAR(y, kCy, 1e-9);
}

TEST(ProjectionTest, FarPositionsAreNotProjected) {
    const SkyFitPointing p = Pointing(0.0, 0.0, 0.0, 60.0);
    double x = -1, y = -1;
    EXPECT_FALSE(p.SkyToPixel(160.0 * kDegToRad, 0.0, kCx, kCy, x, y));
    EXPECT_EQ(x, -1);
    EXPECT_EQ(y, -1);
    EXPECT_TRUE(p.SkyToPixel(150.0 * kDegToRad, 0.0, kCx, kCy, x, y));
    // Equidistant: 150 degrees away lies 150 * 60 px from the centre.
    EXPECT_NEAR(std::hypot(x - kCx, y - kCy), 150.0 * 60.0, 1e-6);
}

// A station's site in degrees at a moment; without a moment the context has
// none (plain J2000), and the refraction flag is the caller's.
TEST(ProjectionTest, SiteContextFromDegreesAndAMoment) {
    struct Case {
        double unix_time;
        double jd;
    };
    for (const Case& c : {Case{946728000.0, 2451545.0}, Case{0.0, 0.0}, Case{-5.0, 0.0}, Case{NAN, 0.0}}) {
        const ProjectionContext context = SiteContext(45.0, -90.0, c.unix_time, c.unix_time > 0.0);
        EXPECT_DOUBLE_EQ(context.lat_rad, kPi / 4.0);
        EXPECT_DOUBLE_EQ(context.lon_rad, -kPi / 2.0);
        EXPECT_EQ(context.jd, c.jd) << c.unix_time;
        EXPECT_EQ(context.refraction, c.unix_time > 0.0);
    }
}

TEST(ProjectionTest, WrapPi) {
    const double cases[][2] = {
        {0, 0}, {kPi, kPi}, {-kPi, kPi}, {4.0, 4.0 - kTwoPi}, {-4.0, kTwoPi - 4.0}, {7.0, 7.0 - kTwoPi}};
    for (const auto& c : cases) EXPECT_NEAR(WrapPi(c[0]), c[1], 1e-15) << c[0];
}

TEST(ProjectionTest, NormalizeReconcilesScaleAndRoll) {
    SkyFitPointing p;
    p.scale_x = 20.0;
    p.scale_y = 0.0;
    p.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_EQ(p.scale_y, 20.0);
    EXPECT_EQ(p.f_scale_px_per_deg, 180.0);

    SkyFitPointing f;
    f.scale_x = 0.0;
    f.scale_y = -1.0;
    f.f_scale_px_per_deg = 60.0;
    f.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_EQ(f.scale_x, 60.0);
    EXPECT_EQ(f.scale_y, 60.0);

    SkyFitPointing r;
    r.roll_rad = 4.0;
    r.pos_angle_ref_rad = 0.0;
    r.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_DOUBLE_EQ(r.roll_rad, 4.0 - kTwoPi);
    EXPECT_EQ(r.pos_angle_ref_rad, r.roll_rad);
    r.roll_rad = 1.0;
    r.pos_angle_ref_rad = 2.0;
    r.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_EQ(r.roll_rad, 2.0);
    EXPECT_EQ(r.pos_angle_ref_rad, 2.0);

    SkyFitPointing h;
    h.hour_angle_ref_rad = -1.0;
    h.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_DOUBLE_EQ(h.hour_angle_ref_rad, kTwoPi - 1.0);
    h.ref_time_unix = 946728000.0;
    h.Normalize(nullptr, 0, 0, nullptr);
    EXPECT_DOUBLE_EQ(h.hour_angle_ref_rad, GreenwichSiderealAngle(kJ2000));
}

TEST(ProjectionTest, NormalizeWithAContextFillsTheHorizonValues) {
    ProjectionContext ctx{23.0 * kDegToRad, 110.0 * kDegToRad, 2460482.5 + 16.0 / 24.0, false};
    // Point at the zenith-ish meridian: RA = local sidereal time, Dec = latitude - 20.
    SkyFitPointing p = Pointing(LocalSiderealAngle(ctx.jd, ctx.lon_rad), 3.0 * kDegToRad, 0.0, 60.0);
    p.Normalize(&ctx, kCx, kCy, nullptr);
    EXPECT_DOUBLE_EQ(p.ref_time_unix, JulianDateToUnix(ctx.jd));
    EXPECT_NEAR(p.alt_center_rad, 70.0 * kDegToRad, 0.5 * kDegToRad);  // precession shifts it
    EXPECT_NEAR(p.az_center_rad, kPi, 0.02);
    // Facing south with north up, east is left: the image x axis runs level
    // towards the west, along growing azimuth.
    EXPECT_NEAR(p.rotation_from_horiz_rad, 0.0, 0.02);
    // cx = 0 keeps the stored rotation.
    SkyFitPointing q = p;
    q.rotation_from_horiz_rad = 0.25;
    EXPECT_EQ(q.RotationFromHorizon(ctx, 0.0, kCy, nullptr, false), 0.25);
    ProjectionContext none;
    EXPECT_EQ(q.RotationFromHorizon(none, kCx, kCy, nullptr, false), 0.25);
}

TEST(ProjectionTest, RotationFromHorizonTakesPlainAzimuthSteps) {
    // The value is atan2(altitude step, azimuth step) of the +x probe, the
    // azimuth step not shrunk by cos(altitude). An x axis at angle t to the
    // horizon on the sky therefore reads atan2(sin t cos h, cos t) at altitude h:
    // 45 degrees on the sky reads 43.22 at h = 20, 26.57 at h = 60, 14.51 at h = 75.
    const ProjectionContext ctx{45.0 * kDegToRad, 0.0, 2460482.5, false};
    struct Case {
        double alt_deg;
        double az_deg;
    };
    for (const Case c : {Case{20.0, 90.0}, Case{60.0, 90.0}, Case{75.0, 200.0}, Case{40.0, 300.0}}) {
        for (double roll : {0.3, 1.0, -2.0, 2.9}) {
            SkyFitPointing p = Pointing(0.0, 0.0, roll, 60.0);
            double ra = 0, dec = 0;
            HorizontalToJ2000(ctx.jd, ctx.lat_rad, ctx.lon_rad, false, c.alt_deg * kDegToRad, c.az_deg * kDegToRad, ra,
                              dec);
            p.ra0_rad = ra;
            p.dec0_rad = dec;
            const double rot = p.RotationFromHorizon(ctx, kCx, kCy, nullptr, false);
            // The angle of the x axis against the horizon on the sky, from a tiny probe.
            double alt0 = 0, az0 = 0, alt1 = 0, az1 = 0;
            PixelToHorizontal(kCx, kCy, nullptr, p, false, ctx, kCx, kCy, alt0, az0);
            PixelToHorizontal(kCx, kCy, nullptr, p, false, ctx, kCx + 0.01, kCy, alt1, az1);
            const double t = std::atan2(alt1 - alt0, WrapPi(az1 - az0) * std::cos(alt0));
            const double expected = std::atan2(std::sin(t) * std::cos(alt0), std::cos(t));
            EXPECT_NEAR(rot, expected, 5e-3) << c.alt_deg << " " << roll;  // the 10 px probe bends a little
        }
    }
}

// A pointing written round a pole or with extra turns is the same mapping in
// canonical ranges: every pixel of the frame lands on the same sky.
TEST(ProjectionTest, CanonicalPointingKeepsTheMapping) {
    struct Case {
        double ra_deg, dec_deg, roll_deg;
    } cases[] = {
        {-1566.0, 165.8, -13543.0},  // a roll-flip fit seen in the field
        {400.0, 95.0, 190.0},        // just past the north pole
        {-10.0, -100.0, -181.0},     // past the south pole
        {10.0, 290.0, 30.0},         // a whole turn too far in dec
        {-1e-17, 20.0, 180.0},       // rounds to a whole turn
        {123.0, 45.0, -179.0},       // already canonical
    };
    for (const Case& c : cases) {
        const SkyFitPointing before =
            Pointing(c.ra_deg * kDegToRad, c.dec_deg * kDegToRad, c.roll_deg * kDegToRad, 120.0);
        SkyFitPointing after = before;
        ASSERT_TRUE(CanonicalizePointing(after)) << c.ra_deg;
        EXPECT_TRUE(IsCanonicalPointing(after)) << c.ra_deg;
        EXPECT_GE(after.ra0_rad, 0.0);
        EXPECT_LT(after.ra0_rad, kTwoPi);
        EXPECT_LE(std::fabs(after.dec0_rad), kPi / 2);
        EXPECT_GT(after.roll_rad, -kPi);
        EXPECT_LE(after.roll_rad, kPi);
        EXPECT_EQ(after.pos_angle_ref_rad, after.roll_rad);
        for (double y = 0.0; y <= 1080.0; y += 60.0) {
            for (double x = 0.0; x <= 1920.0; x += 60.0) {
                double ra1 = 0, dec1 = 0, ra2 = 0, dec2 = 0;
                before.PixelToSky(x, y, kCx, kCy, ra1, dec1);
                after.PixelToSky(x, y, kCx, kCy, ra2, dec2);
                ASSERT_LT(Separation(ra1, dec1, ra2, dec2), 1e-9) << c.ra_deg << " at " << x << "," << y;
                double px = 0, py = 0;
                ASSERT_TRUE(after.SkyToPixel(ra1, dec1, kCx, kCy, px, py));
                ASSERT_LT(std::hypot(px - x, py - y), 1e-6) << c.ra_deg << " at " << x << "," << y;
            }
        }
    }
    // Normalisation, which every reader and fit runs, leaves it canonical too.
    SkyFitPointing read = Pointing(-1566.0 * kDegToRad, 165.8 * kDegToRad, -13543.0 * kDegToRad, 120.0);
    read.Normalize(nullptr, kCx, kCy, nullptr);
    EXPECT_TRUE(IsCanonicalPointing(read));
    SkyFitPointing lost = Pointing(std::nan(""), 0.3, 0.2, 120.0);
    EXPECT_FALSE(CanonicalizePointing(lost));
    EXPECT_TRUE(std::isnan(lost.ra0_rad));
    EXPECT_EQ(lost.roll_rad, 0.2);
}

// The complete mappings of the station: a star into the image and back.
struct Mapping {
    SkyFitPointing pointing;  // as fitted at its own reference time
    SkyFitDistortion distortion;
    ProjectionContext context;

    SkyFitPointing Now() const {
        SkyFitPointing now;
        RotatePointingToTime(pointing, context, kCx, kCy, now, &distortion);
        return now;
    }
    bool SkyToImage(const SkyFitPointing& now, double ra, double dec, double& x, double& y) const {
        if (!ProjectJ2000ToPixel(now, context, ra, dec, kCx, kCy, x, y)) return false;
        double dx = x - kCx, dy = y - kCy;
        distortion.Distort(kCx, kCy, dx, dy);
        x = kCx + dx;
        y = kCy + dy;
        return true;
    }
    void ImageToSky(const SkyFitPointing& now, double x, double y, double& ra, double& dec) const {
        double dx = x - kCx, dy = y - kCy;
        distortion.Undistort(kCx, kCy, dx, dy);
        now.PixelToSky(kCx + dx, kCy + dy, kCx, kCy, ra, dec);
        if (context.refraction) {
            CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
        }
    }
};

// A model per type whose two directions invert each other exactly (radial:
// centre, aspect and asymmetry; polynomial: only the distort side, inverted
// by iteration).
SkyFitDistortion ModelOfType(DistortionType type) {
    SkyFitDistortion d;
    d.type = type;
    if (type == 1 || type == 2) {
        d.force_distortion_centre = false;
        d.equal_aspect = false;
        d.asymmetry_corr = true;
        d.params_fwd_x = {0.002, -0.003, 0.015, 2.0, 0.2, 0.0, 0.0};
        d.params_rev_x = d.params_fwd_x;
    } else if (type >= 3) {
        const int n = PolynomialTermCount(type);
        const double x_terms[14] = {0.7,    2e-3,  -1e-3, 1e-7, 5e-8,  -1e-7, 1e-11,
                                    -1e-11, 2e-11, 1e-11, 1e-7, -1e-7, 1e-13, 1e-19};
        const double y_terms[14] = {-0.4,  1e-3,  -2e-3,  -1e-7, 1e-7, 5e-8,   -1e-11,
                                    1e-11, 1e-11, -2e-11, -1e-7, 1e-7, -1e-13, -1e-19};
        d.params.assign(x_terms, x_terms + n);
        d.params.insert(d.params.end(), y_terms, y_terms + n);
    }
    d.Normalize(kCx, kCy);
    return d;
}

TEST(ProjectionTest, SkyPixelSkyRoundTripsForEveryDistortionType) {
    const double pixels[][2] = {{kCx, kCy},   {0, 0},           {1919, 0},      {0, 1079},
                                {1919, 1079}, {kCx, 0},         {0, kCy},       {1919, kCy},
                                {kCx, 1079},  {kCx + 0.3, kCy}, {123.4, 987.6}, {1500.5, 200.25}};
    struct Field {
        const char* name;
        double ra0, dec0, roll;
        bool timed;
    };
    const Field fields[] = {
        {"plain J2000", 2.0, 0.5, 0.3, false},
        {"high in the sky", 0.0, 0.0, -1.1, true},  // centre set from the horizon below
        {"across RA 0", 0.0005, 0.2, 2.0, false},
        {"near the pole", 1.0, 89.5 * kDegToRad, 0.7, false},
        {"on the pole", 4.0, kPi / 2, -0.2, false},
    };
    for (const Field& f : fields) {
        for (DistortionType type = 0; type <= 5; ++type) {
            Mapping m;
            m.pointing = Pointing(f.ra0, f.dec0, f.roll, 60.0);
            m.distortion = ModelOfType(type);
            if (f.timed) {
                m.context = {23.0 * kDegToRad, 110.0 * kDegToRad, 2460482.5 + 15.0 / 24.0, true};
                double ra = 0, dec = 0;
                HorizontalToJ2000(m.context.jd - 0.1, m.context.lat_rad, m.context.lon_rad, true, 60.0 * kDegToRad, 2.0,
                                  ra, dec);
                m.pointing.ra0_rad = ra;
                m.pointing.dec0_rad = dec;
                m.pointing.ref_time_unix = JulianDateToUnix(m.context.jd - 0.1);
            }
            const SkyFitPointing now = m.Now();
            for (const auto& px : pixels) {
                double ra = 0, dec = 0;
                m.ImageToSky(now, px[0], px[1], ra, dec);
                ASSERT_GE(ra, 0.0);
                ASSERT_LT(ra, kTwoPi);
                double x = 0, y = 0;
                ASSERT_TRUE(m.SkyToImage(now, ra, dec, x, y)) << f.name << " type " << type;
                double ra2 = 0, dec2 = 0;
                m.ImageToSky(now, x, y, ra2, dec2);
                EXPECT_LT(Separation(ra, dec, ra2, dec2), 1e-9)
                    << f.name << " type " << type << " at " << px[0] << "," << px[1];
                EXPECT_NEAR(x, px[0], 1e-5) << f.name << " type " << type;
                EXPECT_NEAR(y, px[1], 1e-5) << f.name << " type " << type;
            }
        }
    }
}

TEST(ProjectionTest, FieldAcrossRaZeroSpansBothSides) {
    const SkyFitPointing p = Pointing(0.0005, 0.2, 0.0, 60.0);
    double ra_left = 0, dec = 0, ra_right = 0;
    p.PixelToSky(0, kCy, kCx, kCy, ra_left, dec);
    p.PixelToSky(1919, kCy, kCx, kCy, ra_right, dec);
    EXPECT_LT(ra_left, 1.0);            // east of RA 0, left in the image
    EXPECT_GT(ra_right, kTwoPi - 1.0);  // west of RA 0 wraps to just below 2 pi
}

TEST(ProjectionTest, RotatingToTheSameMomentTwiceIsStable) {
    Mapping m;
    m.pointing = Pointing(1.0, 0.5, 0.4, 60.0);
    m.pointing.ref_time_unix = 1718900000.0;
    m.context = {40.0 * kDegToRad, -3.0 * kDegToRad, UnixToJulianDate(1718910000.0), true};
    m.distortion = ModelOfType(1);
    const SkyFitPointing first = m.Now();
    SkyFitPointing second;
    RotatePointingToTime(first, m.context, kCx, kCy, second, &m.distortion);
    EXPECT_EQ(second.ra0_rad, first.ra0_rad);
    EXPECT_EQ(second.dec0_rad, first.dec0_rad);
    EXPECT_EQ(second.roll_rad, first.roll_rad);
    EXPECT_EQ(second.ref_time_unix, first.ref_time_unix);
    EXPECT_EQ(second.rotation_from_horiz_rad, first.rotation_from_horiz_rad);
    EXPECT_EQ(second.hour_angle_ref_rad, first.hour_angle_ref_rad);
    EXPECT_NEAR(first.ref_time_unix, 1718910000.0, 1e-3);
    // The camera keeps its altitude and azimuth while the sky turns.
    double alt_then = 0, az_then = 0;
    J2000ToHorizontal(UnixToJulianDate(1718900000.0), m.context.lat_rad, m.context.lon_rad, true, 1.0, 0.5, alt_then,
                      az_then);
    EXPECT_NEAR(first.alt_center_rad, alt_then, 1e-12);
    EXPECT_NEAR(first.az_center_rad, az_then, 1e-12);
    EXPECT_GT(std::fabs(first.ra0_rad - 1.0), 0.01);  // 10000 s of sky rotation
}

TEST(ProjectionTest, RotatingWithoutAMomentOnlyNormalises) {
    SkyFitPointing p = Pointing(1.0, 0.5, 4.0, 30.0);
    p.pos_angle_ref_rad = 0.0;
    p.scale_y = 0.0;
    SkyFitPointing out;
    RotatePointingToTime(p, ProjectionContext{}, kCx, kCy, out, nullptr);
    EXPECT_EQ(out.ra0_rad, 1.0);
    EXPECT_EQ(out.dec0_rad, 0.5);
    EXPECT_DOUBLE_EQ(out.roll_rad, 4.0 - kTwoPi);
    EXPECT_EQ(out.scale_y, 30.0);
    EXPECT_EQ(out.f_scale_px_per_deg, 120.0);
    EXPECT_EQ(out.ref_time_unix, 0.0);
    // In place works too.
    RotatePointingToTime(p, ProjectionContext{}, kCx, kCy, p, nullptr);
    EXPECT_EQ(p.scale_y, 30.0);
}

}  // namespace
