#include "events/sky_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "records/app_config.h"
#include "astro/calibration_store.h"
#include "astro/projection.h"
#include "astro/time_coords.h"

using Simd::Motion::Detector::Meteor;

namespace {

constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kArcsec = kDeg / 3600.0;
constexpr double kPeakPerseids = 1723500000.0;  // 2024-08-12 22:00 UTC
constexpr int kW = 1280, kH = 720;

void ToVector(double ra, double dec, double v[3]) {
    v[0] = std::cos(dec) * std::cos(ra);
    v[1] = std::cos(dec) * std::sin(ra);
    v[2] = std::sin(dec);
}

// The point `angle` along the great circle from (ra1, dec1) towards (ra2, dec2).
void AlongGreatCircle(double ra1, double dec1, double ra2, double dec2, double angle, double& ra, double& dec) {
    double a[3], b[3];
    ToVector(ra1, dec1, a);
    ToVector(ra2, dec2, b);
    const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double t[3] = {b[0] - d * a[0], b[1] - d * a[1], b[2] - d * a[2]};
    const double n = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
    double p[3];
    for (int i = 0; i < 3; ++i) p[i] = a[i] * std::cos(angle) + t[i] / n * std::sin(angle);
    ra = std::atan2(p[1], p[0]);
    if (ra < 0) ra += 2 * 3.141592653589793;
    dec = std::asin(p[2]);
}

class SkyGeometryTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.station.latitude = 45.0f;
        config.station.longitude = 10.0f;
        config.station.altitude = 100.0f;
        image = Image(kW, kH, ImageFormatGray8);
    }

    // A calibration made at the event's moment, pointed at (ra0, dec0), 30"/px.
    void Calibrate(double ra0, double dec0, double t) {
        CalibrationSnapshot s;
        s.camera_id = 1;
        s.width = kW;
        s.height = kH;
        s.solution.converged = true;
        s.solution.pointing.ra0_rad = ra0;
        s.solution.pointing.dec0_rad = dec0;
        s.solution.pointing.roll_rad = 0.3;
        s.solution.pointing.scale_x = 30.0;
        s.solution.pointing.scale_y = 30.0;
        s.solution.pointing.ref_time_unix = t;
        solution = s.solution;
        store.Put(std::move(s));
    }

    // Where a J2000 position lands in the image at time t.
    void Pixel(double ra, double dec, double t, int32_t& x, int32_t& y) {
        ProjectionContext ctx{config.station.latitude * kDeg, config.station.longitude * kDeg, UnixToJulianDate(t),
                              true};
        SkyFitPointing now;
        RotatePointingToTime(solution.pointing, ctx, kW * 0.5, kH * 0.5, now, &solution.distortion);
        double fx = 0, fy = 0;
        ASSERT_TRUE(ProjectJ2000ToPixel(now, ctx, ra, dec, kW * 0.5, kH * 0.5, fx, fy));
        x = static_cast<int32_t>(std::lround(fx));
        y = static_cast<int32_t>(std::lround(fy));
        ASSERT_TRUE(x >= 0 && x < kW && y >= 0 && y < kH) << x << "," << y;
    }

    Meteor Track(double ra1, double dec1, double ra2, double dec2, double t, double duration) {
        Meteor m;
        m.camid = 1;
        m.eventTime = t;
        m.duration = duration;
        Pixel(ra1, dec1, t, m.beginX, m.beginY);
        Pixel(ra2, dec2, t, m.endX, m.endY);
        return m;
    }

    AppConfig config;
    CalibrationStore store;
    SkyFitSolution solution;
    Image image;
};

// A Perseid on its peak night: it starts 25 degrees from the radiant and runs
// 8 degrees straight away from it in half a second. Pixel rounding at 30"/px
// bounds the error of each end to about 25".
TEST_F(SkyGeometryTest, PerseidPositionsSpeedAndShower) {
    const double rad_ra = 48.2 * kDeg, rad_dec = 58.1 * kDeg;  // radiant near the peak
    double ra1, dec1, ra2, dec2;
    AlongGreatCircle(rad_ra, rad_dec, 330 * kDeg, 50 * kDeg, 25 * kDeg, ra1, dec1);
    AlongGreatCircle(rad_ra, rad_dec, 330 * kDeg, 50 * kDeg, 33 * kDeg, ra2, dec2);
    double cra, cdec;
    AlongGreatCircle(rad_ra, rad_dec, 330 * kDeg, 50 * kDeg, 29 * kDeg, cra, cdec);
    Calibrate(cra, cdec, kPeakPerseids);
    Meteor m = Track(ra1, dec1, ra2, dec2, kPeakPerseids, 0.5);

    ASSERT_TRUE(ComputeEventSkyGeometry(m, &store, &config, image));
    EXPECT_LT(AngularSeparation(m.beginRa, m.beginDec, ra1, dec1), 30 * kArcsec);
    EXPECT_LT(AngularSeparation(m.endRa, m.endDec, ra2, dec2), 30 * kArcsec);
    EXPECT_NEAR(m.speed, 8.0 * 3600 / 0.5, 120.0);  // arcsec/s; 1" of length is 2"/s
    EXPECT_EQ(m.showerState, 1);
    EXPECT_EQ(m.showerCode, "PER");
    EXPECT_EQ(m.showerIauNo, 7);
    EXPECT_LT(m.showerRadiantSep, 7.5);
}

// A track across RA 0 has its true, short length.
TEST_F(SkyGeometryTest, TrackAcrossRaZeroKeepsItsSpeed) {
    const double t = kPeakPerseids;
    Calibrate(0.0, 60 * kDeg, t);
    Meteor m = Track(359.0 * kDeg, 60 * kDeg, 1.0 * kDeg, 60 * kDeg, t, 1.0);
    ASSERT_TRUE(ComputeEventSkyGeometry(m, &store, &config, image));
    const double truth = AngularSeparation(359.0 * kDeg, 60 * kDeg, 1.0 * kDeg, 60 * kDeg) / kArcsec;
    EXPECT_NEAR(m.speed, truth, 60.0);
    EXPECT_LT(m.speed, 4000.0);
}

// A 60-degree camera low in the south-west, at 15 degrees: its calibration
// fitted either on true places (AutoSolve's J2000 fit, no refraction) or on
// refracted ones. The saver, at the calibration's moment and two hours on
// (the camera fixed on its mount), puts every pixel of the frame within 1'
// of where that calibration says the sky is. Taking refraction out of a
// calibration fitted without it was off by up to half a degree here.
TEST(SkyGeometryRefraction, SavedPositionsFollowHowTheCalibrationWasFitted) {
    constexpr int kWide = 1920, kTall = 1080;
    const double t0 = kPeakPerseids;
    AppConfig config;
    config.station.latitude = 45.0f;
    config.station.longitude = 10.0f;
    const double lat = static_cast<double>(config.station.latitude) * 3.141592653589793 / 180.0;
    const double lon = static_cast<double>(config.station.longitude) * 3.141592653589793 / 180.0;
    const Image frame(kWide, kTall, ImageFormatGray8);
    for (const bool fitted_with_refraction : {false, true}) {
        // The centre of the frame at altitude 15, azimuth 220 at t0, in the
        // places the fit worked with.
        SkyFitSolution solution;
        solution.converged = true;
        SkyFitPointing& p = solution.pointing;
        HorizontalToJ2000(UnixToJulianDate(t0), lat, lon, false, 15.0 * kDeg, 220.0 * kDeg, p.ra0_rad, p.dec0_rad);
        p.roll_rad = p.pos_angle_ref_rad = 0.6;
        p.scale_x = p.scale_y = 112.5;  // 60 degrees over 1920 px
        p.ref_time_unix = t0;
        p.refraction = fitted_with_refraction;
        CalibrationStore store;
        CalibrationSnapshot snapshot;
        snapshot.camera_id = 1;
        snapshot.width = kWide;
        snapshot.height = kTall;
        snapshot.solution = solution;
        store.Put(snapshot);
        SkyFitPointing at_fit = p;
        if (fitted_with_refraction) {
            const ProjectionContext fit_context{lat, lon, UnixToJulianDate(t0), true};
            RotatePointingToTime(p, fit_context, kWide * 0.5, kTall * 0.5, at_fit, &solution.distortion);
        }
        for (const double hours : {0.0, 2.0}) {
            const double t = t0 + hours * 3600.0;
            double worst = 0.0;
            for (int y = 0; y < kTall; y += 90) {
                for (int x = 0; x < kWide; x += 96) {
                    // Truth: the pixel's place at t0 as the calibration maps it
                    // (a refracted fit through its pointing carried to t0, as the
                    // fit projected), held fixed in altitude and azimuth, then
                    // taken to t as a true place.
                    double ra = 0, dec = 0, alt = 0, az = 0;
                    at_fit.PixelToSky(x, y, kWide * 0.5, kTall * 0.5, ra, dec);
                    J2000ToHorizontal(UnixToJulianDate(t0), lat, lon, false, ra, dec, alt, az);
                    if (alt < 1.0 * kDeg) continue;  // the ground
                    HorizontalToJ2000(UnixToJulianDate(t), lat, lon, fitted_with_refraction, alt, az, ra, dec);
                    Meteor m;
                    m.camid = 1;
                    m.eventTime = t;
                    m.beginX = m.endX = x;
                    m.beginY = m.endY = y;
                    ASSERT_TRUE(ComputeEventSkyGeometry(m, &store, &config, frame));
                    worst = std::max(worst, AngularSeparation(m.beginRa, m.beginDec, ra, dec));
                }
            }
            EXPECT_LT(worst / kArcsec, 60.0)
                << (fitted_with_refraction ? "refracted fit" : "true fit") << ", " << hours << " h on";
        }
    }
}

TEST_F(SkyGeometryTest, BrightestFirstPointGivesTheMagnitude) {
    Calibrate(0.0, 60 * kDeg, kPeakPerseids);
    store.Put([&] {
        CalibrationSnapshot s = *store.Get(1);
        s.solution.photom_valid = true;
        s.solution.mag_lev = 10.0;
        s.solution.vignetting_coeff = 0.0;
        return s;
    }());
    struct Case {
        std::vector<int32_t> bsum;
        double magnitude;
    };
    const Case cases[] = {
        {{100, 1000, 1000}, 10.0 - 2.5 * 3},
        {{0, 0}, 99.0},  // no light: unchanged
        {{-5, 100}, 10.0 - 2.5 * 2},
    };
    for (const Case& c : cases) {
        Meteor m;
        m.camid = 1;
        m.eventTime = kPeakPerseids;
        m.duration = 0.0;
        m.speed = 123.0;
        for (size_t i = 0; i < c.bsum.size(); ++i) {
            Simd::Motion::Detector::TrajectoryPoint p;
            p.point = {static_cast<int64_t>(kW / 2), static_cast<int64_t>(kH / 2)};
            p.bsum = c.bsum[i];
            m.trajectory.push_back(p);
        }
        ASSERT_TRUE(ComputeEventSkyGeometry(m, &store, &config, image));
        EXPECT_NEAR(m.magnitude, c.magnitude, 1e-9);
        EXPECT_EQ(m.speed, 123.0);  // duration 0 keeps the detector's speed
    }
}

TEST_F(SkyGeometryTest, PreconditionsLeaveTheMeteorUntouched) {
    struct Case {
        const char* name;
        int32_t camid;
        double t;
        int snapshot_w;
        bool converged;
        double scale;
        bool with_store;
    };
    const Case cases[] = {
        {"no store", 1, kPeakPerseids, kW, true, 30, false},
        {"no calibration for the camera", 2, kPeakPerseids, kW, true, 30, true},
        {"negative camera", -1, kPeakPerseids, kW, true, 30, true},
        {"time 0", 1, 0.0, kW, true, 30, true},
        {"time NaN", 1, std::nan(""), kW, true, 30, true},
        {"other image size", 1, kPeakPerseids, 640, true, 30, true},
        {"not converged", 1, kPeakPerseids, kW, false, 30, true},
        {"zero scale", 1, kPeakPerseids, kW, true, 0, true},
    };
    for (const Case& c : cases) {
        CalibrationStore local;
        CalibrationSnapshot s;
        s.camera_id = 1;
        s.width = c.snapshot_w;
        s.height = kH;
        s.solution.converged = c.converged;
        s.solution.pointing.scale_x = s.solution.pointing.scale_y = c.scale;
        local.Put(std::move(s));
        Meteor m;
        m.camid = c.camid;
        m.eventTime = c.t;
        m.duration = 1.0;
        m.endX = 100;
        EXPECT_FALSE(ComputeEventSkyGeometry(m, c.with_store ? &local : nullptr, &config, image)) << c.name;
        EXPECT_EQ(m.beginRa, 0.0) << c.name;
        EXPECT_EQ(m.magnitude, 99.0) << c.name;
        EXPECT_EQ(m.showerState, -1) << c.name;
    }
}

}  // namespace
