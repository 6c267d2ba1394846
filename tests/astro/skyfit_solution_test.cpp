/*
 * Pins the behaviour of the solution record itself: its default values, what a move leaves behind,
 * the finiteness check and the comparison of fixed terms. The last two are driven by tables in
 * which a small function alters one field of a fresh record, so a failure names the field that was
 * overlooked. Together the comparison tests split the record in two: terms a fit may change
 * without effect on SameFixedTerms, and terms where a single difference must be seen.
 */
#include "astro/skyfit_solution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Kept at namespace scope so that the table lambdas can use them without a capture; a capturing
// lambda would not convert to a function pointer.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(SkyFitSolutionTest, FreshRecordHasTheDocumentedDefaults) {
    SkyFitSolution s;
    EXPECT_EQ(s.pointing.scale_x, 1.0);
    EXPECT_EQ(s.pointing.scale_y, 1.0);
    EXPECT_EQ(s.pointing.ra0_rad, 0.0);
    EXPECT_EQ(s.pointing.f_scale_px_per_deg, 0.0);
    EXPECT_EQ(s.distortion.type, 0);
    EXPECT_TRUE(s.distortion.params.empty());
    EXPECT_TRUE(s.distortion.equal_aspect);
    EXPECT_FALSE(s.distortion.force_distortion_centre);
    EXPECT_FALSE(s.distortion.asymmetry_corr);
    EXPECT_EQ(s.vignetting_coeff, 0.001);
    EXPECT_EQ(s.gamma_est, 1.0);
    EXPECT_EQ(s.mag_lev, 0.0);
    EXPECT_FALSE(s.converged);
    EXPECT_FALSE(s.photom_valid);
    EXPECT_TRUE(s.IsFinite());
    // Compares with a copy, so equality is tested on a separate object and not on the same
    // address.
    EXPECT_TRUE(s.SameFixedTerms(SkyFitSolution(s)));
}

TEST(SkyFitSolutionTest, MoveEmptiesTheSourceLists) {
    SkyFitSolution a;
    a.distortion.params_fwd_x = {1.0, 2.0};
    SkyFitSolution b(std::move(a));
    EXPECT_EQ(b.distortion.params_fwd_x.size(), 2u);
    // Move construction of a vector leaves the source empty, and the record must pass that on by
    // moving its lists and not copying them.
    EXPECT_TRUE(a.distortion.params_fwd_x.empty());  // NOLINT(bugprone-use-after-move)
}

// Each case spoils one value and says whether IsFinite must notice.
TEST(SkyFitSolutionTest, IsFiniteLooksAtEveryDouble) {
    struct Case {
        const char* name;
        void (*spoil)(SkyFitSolution&);
    };
    const Case cases[] = {
        {"ra0", [](SkyFitSolution& s) { s.pointing.ra0_rad = kNaN; }},
        {"f_scale", [](SkyFitSolution& s) { s.pointing.f_scale_px_per_deg = kInf; }},
        {"hour_angle", [](SkyFitSolution& s) { s.pointing.hour_angle_ref_rad = -kInf; }},
        {"params",
         [](SkyFitSolution& s) {
             // The bad value comes after a good one, so a check that stops at the first element is
             // caught. The rev_x row hides it in the middle for the same reason.
             s.distortion.params = {0.0, kNaN};
         }},
        {"fwd_y", [](SkyFitSolution& s) { s.distortion.params_fwd_y = {kInf}; }},
        {"rev_x",
         [](SkyFitSolution& s) {
             s.distortion.params_rev_x = {1.0, kNaN, 2.0};
         }},
        {"rev_y", [](SkyFitSolution& s) { s.distortion.params_rev_y = {kNaN}; }},
        {"rms_arcsec", [](SkyFitSolution& s) { s.rms_arcsec = kNaN; }},
        {"vignetting", [](SkyFitSolution& s) { s.vignetting_coeff = kInf; }},
        {"color_term", [](SkyFitSolution& s) { s.color_term = kNaN; }},
    };
    for (const Case& c : cases) {
        // A new record for each row keeps an earlier spoiled field from hiding a miss in a later
        // one.
        SkyFitSolution s;
        c.spoil(s);
        EXPECT_FALSE(s.IsFinite()) << c.name;
    }
    SkyFitSolution ints;
    // An integer has no infinity or NaN, so odd counts must not matter: the check is about
    // finiteness, not about whether the numbers are plausible.
    ints.inliers = -5;
    ints.total = std::numeric_limits<std::int32_t>::max();
    EXPECT_TRUE(ints.IsFinite());
}

TEST(SkyFitSolutionTest, AllFiniteOnLists) {
    // An empty list counts as finite. A fresh record depends on this, as its coefficient lists
    // start empty and IsFinite must still hold.
    EXPECT_TRUE(AllFinite({}));
    EXPECT_TRUE(AllFinite({0.0, -1e300, 1e-300}));
    EXPECT_FALSE(AllFinite({0.0, kNaN}));
    EXPECT_FALSE(AllFinite({-kInf}));
}

TEST(SkyFitSolutionTest, SameFixedTermsIgnoresTheFreeTerms) {
    SkyFitSolution a;
    // Fixed terms get values other than their defaults, so the match below is not just between two
    // untouched records.
    a.distortion.type = 3;
    a.distortion.params_fwd_x = {0.1, 0.2};
    SkyFitSolution b = a;
    b.pointing.ra0_rad = 1.0;
    b.pointing.dec0_rad = 0.5;
    b.pointing.roll_rad = 2.0;
    b.pointing.pos_angle_ref_rad = 2.0;
    b.pointing.rotation_from_horiz_rad = 0.3;
    b.pointing.az_center_rad = 0.4;
    b.pointing.alt_center_rad = 0.6;
    b.pointing.hour_angle_ref_rad = 3.0;
    b.rms_px = 4.0;
    b.rms_arcsec = 40.0;
    b.inliers = 7;
    b.total = 9;
    b.converged = true;
    // Asked in both directions, because the comparison must not depend on which record it is
    // called on.
    EXPECT_TRUE(a.SameFixedTerms(b));
    EXPECT_TRUE(b.SameFixedTerms(a));
}

TEST(SkyFitSolutionTest, SameFixedTermsSeesEveryFixedTerm) {
    struct Case {
        const char* name;
        void (*change)(SkyFitSolution&);
    };
    // The "fwd_y length" row sets one zero coefficient against an empty list: the lists must
    // differ by length, even though the added term is zero.
    const Case cases[] = {
        {"scale_x", [](SkyFitSolution& s) { s.pointing.scale_x = 1.5; }},
        {"scale_y", [](SkyFitSolution& s) { s.pointing.scale_y = 1.5; }},
        {"f_scale", [](SkyFitSolution& s) { s.pointing.f_scale_px_per_deg = 1.0; }},
        {"ref_time", [](SkyFitSolution& s) { s.pointing.ref_time_unix = 1.0; }},
        {"type", [](SkyFitSolution& s) { s.distortion.type = 1; }},
        {"params", [](SkyFitSolution& s) { s.distortion.params = {1.0}; }},
        {"fwd_x", [](SkyFitSolution& s) { s.distortion.params_fwd_x = {1.0}; }},
        {"fwd_y length", [](SkyFitSolution& s) { s.distortion.params_fwd_y = {0.0}; }},
        {"rev_x", [](SkyFitSolution& s) { s.distortion.params_rev_x = {1.0}; }},
        {"rev_y", [](SkyFitSolution& s) { s.distortion.params_rev_y = {1.0}; }},
        {"equal_aspect", [](SkyFitSolution& s) { s.distortion.equal_aspect = false; }},
        {"force_centre", [](SkyFitSolution& s) { s.distortion.force_distortion_centre = true; }},
        {"asymmetry", [](SkyFitSolution& s) { s.distortion.asymmetry_corr = true; }},
        {"mag_lev", [](SkyFitSolution& s) { s.mag_lev = 1.0; }},
        {"vignetting", [](SkyFitSolution& s) { s.vignetting_coeff = 0.002; }},
        {"mag_lev_stddev", [](SkyFitSolution& s) { s.mag_lev_stddev = 0.1; }},
        {"gamma", [](SkyFitSolution& s) { s.gamma_est = 2.2; }},
        {"color_term", [](SkyFitSolution& s) { s.color_term = 0.1; }},
        {"photom_valid", [](SkyFitSolution& s) { s.photom_valid = true; }},
    };
    for (const Case& c : cases) {
        SkyFitSolution a;
        SkyFitSolution b;
        c.change(b);
        EXPECT_FALSE(a.SameFixedTerms(b)) << c.name;
        EXPECT_FALSE(b.SameFixedTerms(a)) << c.name;
    }
}

TEST(SkyFitSolutionTest, NaNNeverEqualsItselfAndSignedZeroDoes) {
    SkyFitSolution a;
    a.distortion.params_rev_x = {1.0, kNaN};
    EXPECT_FALSE(a.IsFinite());
    SkyFitSolution copy = a;
    // The lists compare by floating-point equality, so one NaN makes a record differ from its own
    // copy. Callers can't take a false result as proof that something was changed.
    EXPECT_FALSE(a.SameFixedTerms(copy));

    SkyFitSolution pos;
    SkyFitSolution neg;
    pos.mag_lev = 0.0;
    // Negative zero has another bit pattern but equals zero, so a bytewise comparison would fail
    // here, both for a scalar and inside a list.
    neg.mag_lev = -0.0;
    pos.distortion.params_fwd_x = {0.0};
    neg.distortion.params_fwd_x = {-0.0};
    EXPECT_TRUE(pos.SameFixedTerms(neg));
}

}  // namespace
