/*
 * Checks how a calibration snapshot becomes a fingerprint: its values are written out as one
 * canonical text, and the result is a hash of 16 lowercase hex digits. The tests start from copies
 * of one worked example with a known fingerprint, so a different or unchanged result can be put
 * down to the edit made to the copy. Values that appear in the text must alter the hash, values
 * left out must not, and an unusable snapshot gets no fingerprint. The global locale must have no
 * influence on the result.
 */
#include "astro/root_fingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

namespace {

// The values exercise number printing: 152.4 and 1e-07 have no exact binary form, so they show all
// 17 significant digits, and the negative zeros must print as plain 0. Tests that edit a copy rely
// on this base being accepted, so it has to stay converged, with positive scales and sizes and
// angles inside their canonical ranges.
CalibrationSnapshot WorkedExample() {
    CalibrationSnapshot s;
    s.camera_id = 3;
    s.calibration_id = 42;
    s.width = 1920;
    s.height = 1080;
    SkyFitSolution& sol = s.solution;
    sol.pointing.ra0_rad = 1.1;
    sol.pointing.dec0_rad = 0.4;
    sol.pointing.roll_rad = 0.2;
    sol.pointing.scale_x = 152.4;
    sol.pointing.scale_y = 152.4;
    sol.distortion.type = 1;
    sol.distortion.equal_aspect = true;
    sol.distortion.force_distortion_centre = false;
    sol.distortion.asymmetry_corr = false;
    sol.distortion.params = {0.5, -0.0, 1e-07};
    sol.distortion.params_fwd_x = {0.5, -0.0, 1e-07};
    sol.distortion.params_rev_x = {0.5, 0.0, -1e-07};
    sol.mag_lev = 8.25;
    sol.vignetting_coeff = 0.001;
    sol.mag_lev_stddev = 0.0;
    sol.gamma_est = 1.0;
    sol.color_term = -0.0;
    sol.photom_valid = true;
    sol.converged = true;
    return s;
}

TEST(RootFingerprintTest, WorkedExampleBitForBit) {
    const CalibrationSnapshot s = WorkedExample();
    const std::string text = RootFingerprintText(s);
    // Fields end in a semicolon, and flags print as 1 or 0. A list is its length, a colon, then
    // its values, so three values read 3:0.5;0;9.9999999999999995e-08; while an empty list is just
    // 0: with no semicolon. That is why the 0: of params_fwd_y runs straight into the 3: of
    // params_rev_x. The camera id, sky position and roll do not appear.
    EXPECT_EQ(text,
              "calibration_id:42;width:1920;height:1080;152.40000000000001;152.40000000000001;1;1;0;0;"
              "3:0.5;0;9.9999999999999995e-08;3:0.5;0;9.9999999999999995e-08;0:3:0.5;0;"
              "-9.9999999999999995e-08;0:8.25;0.001;0;1;0;1;");
    EXPECT_EQ(text.size(), 204u);
    // The literal pins the hash itself; a change to field order, number format or hash function
    // shows up here.
    EXPECT_EQ(ComputeRootFingerprint(s), "ce25e6ddf4e6c6c5");
}

// A decimal comma and digit grouping in the global locale change nothing.
TEST(RootFingerprintTest, IndependentOfTheGlobalLocale) {
    // Under this locale a stream would print 1920 as 1.920 and 0.5 as 0,5, which would change the
    // hashed text.
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet and deletes it with its last reference, so the bare
    // new needs no matching delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string fingerprint = ComputeRootFingerprint(WorkedExample());
    // Restored before the expectation, so that later tests do not run under the comma locale.
    std::locale::global(previous);
    EXPECT_EQ(fingerprint, "ce25e6ddf4e6c6c5");
}

TEST(RootFingerprintTest, UnusableSnapshotsHaveNoFingerprint) {
    struct Case {
        const char* name;
        void (*spoil)(CalibrationSnapshot&);
    };
    // Several of these values, such as the camera id, rms and roll, are absent from the text but
    // are still validated. The angle cases mark the edges: right ascension must lie in [0, 2 pi),
    // so a whole turn is refused, and roll in (-pi, pi], so -pi is refused.
    const Case cases[] = {
        {"calibration -1", [](CalibrationSnapshot& s) { s.calibration_id = -1; }},
        {"camera -1", [](CalibrationSnapshot& s) { s.camera_id = -1; }},
        {"width 0", [](CalibrationSnapshot& s) { s.width = 0; }},
        {"height 0", [](CalibrationSnapshot& s) { s.height = 0; }},
        {"not converged", [](CalibrationSnapshot& s) { s.solution.converged = false; }},
        {"scale_y 0", [](CalibrationSnapshot& s) { s.solution.pointing.scale_y = 0.0; }},
        {"scale_x negative", [](CalibrationSnapshot& s) { s.solution.pointing.scale_x = -1.0; }},
        {"type 6", [](CalibrationSnapshot& s) { s.solution.distortion.type = 6; }},
        {"type -1", [](CalibrationSnapshot& s) { s.solution.distortion.type = -1; }},
        {"NaN roll", [](CalibrationSnapshot& s) { s.solution.pointing.roll_rad = std::nan(""); }},
        {"inf hour angle",
         [](CalibrationSnapshot& s) {
             s.solution.pointing.hour_angle_ref_rad = std::numeric_limits<double>::infinity();
         }},
        {"NaN in rev_y", [](CalibrationSnapshot& s) { s.solution.distortion.params_rev_y = {std::nan("")}; }},
        {"NaN rms", [](CalibrationSnapshot& s) { s.solution.rms_px = std::nan(""); }},
        {"NaN color", [](CalibrationSnapshot& s) { s.solution.color_term = std::nan(""); }},
        // Finite but outside the ranges a stored pointing is kept in.
        {"ra0 below 0", [](CalibrationSnapshot& s) { s.solution.pointing.ra0_rad = -27.3; }},
        {"ra0 a whole turn", [](CalibrationSnapshot& s) { s.solution.pointing.ra0_rad = 2.0 * M_PI; }},
        {"dec0 past the pole", [](CalibrationSnapshot& s) { s.solution.pointing.dec0_rad = 2.89; }},
        {"roll -236 rad", [](CalibrationSnapshot& s) { s.solution.pointing.roll_rad = -236.4; }},
        {"roll -pi", [](CalibrationSnapshot& s) { s.solution.pointing.roll_rad = -M_PI; }},
    };
    for (const Case& c : cases) {
        CalibrationSnapshot s = WorkedExample();
        c.spoil(s);
        EXPECT_EQ(ComputeRootFingerprint(s), "") << c.name;
    }
    // The lowest accepted values: ids may be 0, while width and height must be at least 1.
    CalibrationSnapshot smallest = WorkedExample();
    smallest.camera_id = 0;
    smallest.calibration_id = 0;
    smallest.width = 1;
    smallest.height = 1;
    EXPECT_EQ(ComputeRootFingerprint(smallest).size(), 16u);
}

TEST(RootFingerprintTest, UncoveredValuesLeaveItAlone) {
    const std::string base = ComputeRootFingerprint(WorkedExample());
    // The replacement angles stay inside the canonical ranges; outside them the snapshot would be
    // rejected instead of hashing to the same value.
    void (*changes[])(CalibrationSnapshot&) = {
        [](CalibrationSnapshot& s) { s.camera_id = 99; },
        [](CalibrationSnapshot& s) { s.solution.pointing.ra0_rad = 3.0; },
        [](CalibrationSnapshot& s) { s.solution.pointing.dec0_rad = -1.0; },
        [](CalibrationSnapshot& s) { s.solution.pointing.roll_rad = 2.0; },
        [](CalibrationSnapshot& s) { s.solution.pointing.ref_time_unix = 1.7e9; },
        [](CalibrationSnapshot& s) { s.solution.pointing.f_scale_px_per_deg = 23.6; },
        [](CalibrationSnapshot& s) { s.solution.rms_px = 0.7; },
        [](CalibrationSnapshot& s) { s.solution.inliers = 40; },
        [](CalibrationSnapshot& s) { s.root_fingerprint = "abc"; },
        // Signed zeros print alike.
        [](CalibrationSnapshot& s) { s.solution.distortion.params_rev_x[1] = -0.0; },
        [](CalibrationSnapshot& s) { s.solution.mag_lev_stddev = -0.0; },
    };
    for (auto change : changes) {
        CalibrationSnapshot s = WorkedExample();
        change(s);
        EXPECT_EQ(ComputeRootFingerprint(s), base);
    }
}

TEST(RootFingerprintTest, OneUlpInACoveredValueChangesIt) {
    const std::string base = ComputeRootFingerprint(WorkedExample());
    // Steps to the next larger double. Seventeen significant digits tell any two doubles apart, so
    // even this smallest step must reach the text. The lambda captures nothing, so it converts to
    // the plain function pointer the changes take.
    auto up = [](double& v) { v = std::nextafter(v, 1e300); };
    void (*changes[])(CalibrationSnapshot&, void (*)(double&)) = {
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.pointing.scale_x); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.pointing.scale_y); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.distortion.params[2]); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.distortion.params_fwd_x[0]); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.distortion.params_rev_x[2]); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.mag_lev); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.vignetting_coeff); },
        [](CalibrationSnapshot& s, void (*f)(double&)) { f(s.solution.gamma_est); },
    };
    for (auto change : changes) {
        CalibrationSnapshot s = WorkedExample();
        change(s, up);
        EXPECT_NE(ComputeRootFingerprint(s), base);
    }
    // A params_fwd_y holding a single zero still counts, because its entry goes from 0: to 1:0;
    // and the length is part of the text.
    void (*flips[])(CalibrationSnapshot&) = {
        [](CalibrationSnapshot& s) { s.calibration_id = 43; },
        [](CalibrationSnapshot& s) { s.width = 1921; },
        [](CalibrationSnapshot& s) { s.solution.distortion.type = 2; },
        [](CalibrationSnapshot& s) { s.solution.distortion.equal_aspect = false; },
        [](CalibrationSnapshot& s) { s.solution.distortion.params_fwd_y = {0.0}; },
        [](CalibrationSnapshot& s) { s.solution.photom_valid = false; },
    };
    for (auto flip : flips) {
        CalibrationSnapshot s = WorkedExample();
        flip(s);
        EXPECT_NE(ComputeRootFingerprint(s), base);
    }
}

TEST(RootFingerprintTest, EmptyListsAndLeadingZeros) {
    CalibrationSnapshot s = WorkedExample();
    s.solution.distortion.params.clear();
    s.solution.distortion.params_fwd_x.clear();
    s.solution.distortion.params_rev_x.clear();
    // The first two zeros are the centre and asymmetry flags; the five 0: entries are the empty
    // lists, followed directly by mag_lev.
    EXPECT_NE(RootFingerprintText(s).find(";0;0;0:0:0:0:0:8.25;"), std::string::npos);
    // Search a few calibration ids for a hash with a leading zero digit.
    bool saw_leading_zero = false;
    // About one hash in sixteen starts with 0, so 400 ids are ample. Without zero padding such a
    // hash would come out shorter than 16 digits and fail the size check.
    for (int id = 0; id < 400 && !saw_leading_zero; ++id) {
        s.calibration_id = id;
        const std::string fp = ComputeRootFingerprint(s);
        ASSERT_EQ(fp.size(), 16u);
        for (char ch : fp) ASSERT_TRUE((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'));
        saw_leading_zero = fp[0] == '0';
    }
    EXPECT_TRUE(saw_leading_zero);
}

}  // namespace
