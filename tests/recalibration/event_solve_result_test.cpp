/*
 * Pins down which numbers a sky solution and its quality figures may hold, and how results and
 * reason codes behave when handed on. The two validity tests work alike: each case takes a fresh
 * sound value, applies one small edit and compares the verdict, so a wrong verdict points at a
 * single rule. The remaining tests cover moving a result and turning a reason code into text.
 */
#include "recalibration/event_solve_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>

#include "recalibration/recalibration_reason.h"

namespace {

// NaN makes every ordered comparison false, so a check that merely looks for values below or above
// a range lets it through. The cases with kNaN and kInf require finiteness to be tested as such.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A solution that passes every check, with each angle away from its limits and both scales
// positive. Cases change one field of it, so it must stay valid for their verdicts to mean
// anything.
SkyFitSolution SoundSolution() {
    SkyFitSolution s;
    s.pointing.ra0_rad = 1.0;
    s.pointing.dec0_rad = 0.5;
    s.pointing.scale_x = 110.0;
    s.pointing.scale_y = 110.0;
    s.distortion.type = 1;
    s.distortion.params = {0.5, 0.5, 0.0, 0.0, 0.0, 1e-3, 0.0};
    return s;
}

// Right ascension is accepted from 0 up to but not including 2 pi, and declination from -pi/2 to
// pi/2 with both ends. Distortion types run from 0 to 5. Missing convergence or a negative inlier
// count does not make a solution invalid, so callers that care about those must look at them
// separately.
TEST(SkyFitSolutionIsValid, RangesAndFiniteness) {
    struct Case {
        const char* name;
        std::function<void(SkyFitSolution&)> change;
        bool valid;
    };
    // The case lambdas capture these limits by reference, so both have to outlive the loop that
    // runs the cases. The value just beyond pi/2 is the next larger double; the 4.0 there only
    // gives the direction.
    const double two_pi = 2.0 * std::numbers::pi;
    const double half_pi = 0.5 * std::numbers::pi;
    const Case cases[] = {
        {"sound", [](SkyFitSolution&) {}, true},
        {"ra 0", [](SkyFitSolution& s) { s.pointing.ra0_rad = 0.0; }, true},
        {"ra 2 pi", [&](SkyFitSolution& s) { s.pointing.ra0_rad = two_pi; }, false},
        {"ra negative", [](SkyFitSolution& s) { s.pointing.ra0_rad = -1e-12; }, false},
        {"dec +pi/2", [&](SkyFitSolution& s) { s.pointing.dec0_rad = half_pi; }, true},
        {"dec -pi/2", [&](SkyFitSolution& s) { s.pointing.dec0_rad = -half_pi; }, true},
        {"dec beyond pi/2", [&](SkyFitSolution& s) { s.pointing.dec0_rad = std::nextafter(half_pi, 4.0); }, false},
        {"scale 0", [](SkyFitSolution& s) { s.pointing.scale_y = 0.0; }, false},
        {"roll NaN", [](SkyFitSolution& s) { s.pointing.roll_rad = kNaN; }, false},
        {"hour angle inf", [](SkyFitSolution& s) { s.pointing.hour_angle_ref_rad = kInf; }, false},
        {"type 5", [](SkyFitSolution& s) { s.distortion.type = 5; }, true},
        {"type 6", [](SkyFitSolution& s) { s.distortion.type = 6; }, false},
        {"type -1", [](SkyFitSolution& s) { s.distortion.type = -1; }, false},
        {"coefficient NaN",
         [](SkyFitSolution& s) {
             // The NaN sits in the second entry of a list that SoundSolution leaves untouched, so
             // the coefficient check has to cover more than params and more than the first entry.
             s.distortion.params_rev_y = {1.0, kNaN};
         },
         false},
        {"gamma inf", [](SkyFitSolution& s) { s.gamma_est = kInf; }, false},
        {"unconverged", [](SkyFitSolution& s) { s.converged = false; }, true},
        {"negative counts", [](SkyFitSolution& s) { s.inliers = -4; }, true},
    };
    for (const Case& c : cases) {
        SkyFitSolution s = SoundSolution();
        c.change(s);
        EXPECT_EQ(s.IsValid(), c.valid) << c.name;
    }
}

// The figures agree with each other: the cells add up to 40 eligible and 30 matched stars, the
// inlier ratio is 28 / 30, and p90 lies below the maximum. Four cells are occupied while
// grid_cell_count is 6, which the validator accepts, so it does not compare these two.
EventSolveFigures SoundFigures() {
    EventSolveFigures f;
    f.eligible_star_count = 40;
    f.match_count = 30;
    f.inlier_count = 28;
    f.grid_cell_count = 6;
    f.inlier_ratio = 28.0 / 30.0;
    f.train_rms_px = 0.4;
    f.base_validation_rms_px = 2.0;
    f.validation_rms_px = 0.5;
    f.validation_p90_px = 0.9;
    f.validation_max_px = 1.1;
    f.center_shift_px = 3.0;
    f.edge_shift_px = 4.0;
    f.rank_score = 0.4;
    f.cell_eligible_counts = {10, 10, 10, 10, 0, 0, 0, 0, 0};
    f.cell_matched_counts = {10, 5, 5, 10, 0, 0, 0, 0, 0};
    f.cell_match_ratios = {1.0, 0.5, 0.5, 1.0, 0, 0, 0, 0, 0};
    return f;
}

TEST(ValidateSolveFigures, ConsistencyRules) {
    struct Case {
        const char* name;
        std::function<void(EventSolveFigures&)> change;
        bool valid;
    };
    // Sums must match exactly: lowering one matched cell to 9 gives 29 against a match_count of
    // 30. Equal p90 and maximum are allowed, and rank_score may be negative but not infinite,
    // unlike the pixel errors, which may not fall below 0.
    const Case cases[] = {
        {"sound", [](EventSolveFigures&) {}, true},
        {"inliers above matches", [](EventSolveFigures& f) { f.inlier_count = 31; }, false},
        {"grid 10", [](EventSolveFigures& f) { f.grid_cell_count = 10; }, false},
        {"grid -1", [](EventSolveFigures& f) { f.grid_cell_count = -1; }, false},
        {"ratio above 1", [](EventSolveFigures& f) { f.inlier_ratio = 1.0000001; }, false},
        {"negative rms", [](EventSolveFigures& f) { f.train_rms_px = -0.1; }, false},
        {"NaN shift", [](EventSolveFigures& f) { f.edge_shift_px = kNaN; }, false},
        {"p90 above max", [](EventSolveFigures& f) { f.validation_p90_px = 1.2; }, false},
        {"p90 equal max", [](EventSolveFigures& f) { f.validation_p90_px = 1.1; }, true},
        {"negative rank", [](EventSolveFigures& f) { f.rank_score = -0.05; }, true},
        {"rank inf", [](EventSolveFigures& f) { f.rank_score = kInf; }, false},
        {"matched cells short", [](EventSolveFigures& f) { f.cell_matched_counts[3] = 9; }, false},
        {"eligible cells short", [](EventSolveFigures& f) { f.cell_eligible_counts[0] = 9; }, false},
        {"cell ratio NaN", [](EventSolveFigures& f) { f.cell_match_ratios[8] = kNaN; }, false},
        {"negative cell",
         [](EventSolveFigures& f) {
             // -1 + 21 + 10 + 10 is still 40, so the sum check passes and only a check of each
             // cell's sign can reject this.
             f.cell_eligible_counts[0] = -1;
             f.cell_eligible_counts[1] = 21;
         },
         false},
    };
    for (const Case& c : cases) {
        EventSolveFigures f = SoundFigures();
        c.change(f);
        EXPECT_EQ(ValidateSolveFigures(f), c.valid) << c.name;
    }
    // Figures that were never filled in are consistent too, as with a solve that ended early. A
    // true verdict therefore does not say that any star was matched.
    EXPECT_TRUE(ValidateSolveFigures(EventSolveFigures{}));
}

TEST(EventSolveResult, MoveCarriesListsOver) {
    EventSolveResult a;
    a.reason = recalibration_reason::kTooFewMatches;
    a.matches.resize(7);
    a.solution.distortion.params = {1.0, 2.0};
    a.figures.match_count = 7;
    // Only b is read from here on, since a moved-from list has no guaranteed content.
    EventSolveResult b = std::move(a);
    EXPECT_EQ(b.matches.size(), 7u);
    EXPECT_EQ(b.solution.distortion.params.size(), 2u);
    EXPECT_EQ(b.figures.match_count, 7);
    EXPECT_EQ(b.reason, 14);
}

// Codes inside the range can lack an entry of their own: 15 shares its text with the unknown codes
// 26 and -1. The text therefore cannot always be turned back into the code.
TEST(RecalibrationReasonName, TableAndFallback) {
    EXPECT_STREQ(RecalibrationReasonName(0), "none");
    EXPECT_STREQ(RecalibrationReasonName(7), "masked_fraction");
    EXPECT_STREQ(RecalibrationReasonName(16), "solver_invariant_violation");
    EXPECT_STREQ(RecalibrationReasonName(25), "shutdown_cancelled");
    EXPECT_STREQ(RecalibrationReasonName(15), "solver_failed");
    EXPECT_STREQ(RecalibrationReasonName(26), "solver_failed");
    EXPECT_STREQ(RecalibrationReasonName(-1), "solver_failed");
}

}  // namespace
