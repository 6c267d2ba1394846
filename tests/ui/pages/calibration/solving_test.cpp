// "Solve Pointing" and "Solve Distortion" over the fixture solver: what a
// good fit leaves, and failed fits that put the solution back bit for bit.
#include <gmock/gmock.h>

#include <cmath>
#include <functional>

#include "solve/star_matching.h"
#include "tests/ui/pages/calibration/solve_rig.h"
#include "ui/pages/calibration/solving.h"

using namespace calibration_test;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// Runs the pointing and distortion fits on stars whose true positions are known and checks what
// they leave in the session. PairBrightest fills observations, catalogue stars and matches and
// puts the pointing slightly off; a test then calls SolvePointing or SolveDistortion with the
// global backend and reads status, solution and residuals. Fixture options make a chosen step
// fail. A failed fit must restore the earlier solution, while a failure in a step after the fit
// must keep the new one.
class Solving : public SolveRig {
protected:
    // `count` of the frame's stars measured where they were drawn, each
    // paired with its catalogue star; the pointing starts near the truth.
    void PairBrightest(std::size_t count) {
        UseSceneImage();
        CalibrationPageState& s = page->session;
        s.catalog_stars.clear();
        for (const star_field::TruthStar& t : Scene().field.truth) {
            // The limit counts observations already in the session, so the helper expects a fresh
            // one: with 40 present, a call for 40 adds nothing. A shorter truth list gives fewer
            // pairs.
            if (s.observations.size() >= count) break;
            StarObservation o;
            o.id = s.next_obs_id++;
            o.x = o.raw_x = t.x;
            o.y = o.raw_y = t.y;
            o.flux = t.flux;
            o.snr = t.snr;
            s.observations.push_back(o);
            // A drawn star's id is its HR number, so the record is found by a plain search. The
            // session's catalogue must be set before this helper runs.
            for (std::size_t i = 0; i < s.catalog.count; ++i)
                if (s.catalog.stars[i].hr == t.id) s.catalog_stars.push_back(s.catalog.stars[i]);
            s.matches.push_back(MakeStarMatch(o.id, t.id, 1.0));
        }
        s.solution.pointing = Scene().config.solution.pointing;
        // The start is off by 0.004 rad (about 0.23 degrees) in right ascension and 0.003 rad
        // (about 0.17 degrees) in declination, enough to fail the 0.05 degree check without a fit.
        s.solution.pointing.ra0_rad += 0.004;
        s.solution.pointing.dec0_rad -= 0.003;
    }
};

TEST_F(Solving, PointingThenDistortionReachTheDrawnLens) {
    PairBrightest(40);
    CalibrationPageState& s = page->session;
    SolvePointing(s, SolverBackend.get());
    EXPECT_THAT(s.status, StartsWith("Pointing OK! RA="));
    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_EQ(s.solution.distortion.type, 4);

    SolveDistortion(s, SolverBackend.get());
    EXPECT_THAT(s.status, StartsWith("Distortion OK! RMS="));
    EXPECT_LT(s.solution.rms_px, 0.5);
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_FALSE(s.solution.distortion.params_rev_x.empty());
    // Residuals belong to matches by position, so there must be one for each pair.
    EXPECT_EQ(s.residuals.size(), s.matches.size());
    EXPECT_TRUE(s.open_solution_popup);
    const SkyFitPointing& truth = Scene().config.solution.pointing;
    // The separation is in radians; dividing by kDegToRad turns it into degrees.
    EXPECT_LT(
        AngularSeparation(s.solution.pointing.ra0_rad, s.solution.pointing.dec0_rad, truth.ra0_rad, truth.dec0_rad) /
            astro::kDegToRad,
        0.05);

    // A later pointing fit keeps the model's type but none of its coefficients.
    SolvePointing(s, SolverBackend.get());
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_TRUE(s.solution.distortion.params_rev_x.empty());
    EXPECT_TRUE(s.solution.distortion.params_fwd_y.empty());
}

TEST_F(Solving, FailedFitsRestoreTheSolutionBitForBit) {
    struct Case {
        const char* options;  // solver configuration
        bool with_pairs;
        bool distortion;  // which button
        const char* status;
    };
    // Without pairs the reason comes from the backend, so just the part before it is fixed here.
    // With the fail option the solver's own message is known and is checked too.
    const Case cases[] = {
        {"", false, false, "Pointing solve failed — restored previous solution: "},
        {"", false, true, "Distortion solve failed — restored previous solution: "},
        {R"({"fail":"solver refused"})", true, false,
         "Pointing solve failed — restored previous solution: solver refused"},
        {R"({"fail":"solver refused"})", true, true,
         "Distortion solve failed — restored previous solution: solver refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        UseSolver(c.options);
        // A new page drops the pairs and status of the previous case. It also loses what SetUp
        // stored, so catalogue, site and time are set again.
        page = std::make_unique<CalibrationPage>();
        page->session.catalog = GetBrightStarCatalog();
        page->session.proj_ctx = SiteContext();
        page->session.obs_time_unix = kMoment;
        if (c.with_pairs) PairBrightest(20);
        // Taken after the page is replaced; a reference to the old page's session would dangle.
        CalibrationPageState& s = page->session;
        // A fitted lens of another type and values no fit would leave.
        s.solution.distortion = star_field::EightPixelLens();
        // Only the number is changed while the coefficient lists stay, so type and lists must each
        // be restored.
        s.solution.distortion.type = 1;
        s.solution.rms_px = 0.125;
        // A NaN is not equal to itself under ==, so this value checks that the restore is judged
        // by its bytes.
        s.solution.mag_lev = std::nan("");
        s.solution.converged = true;
        const SkyFitSolution before = s.solution;
        const auto observations = s.observations.size();
        if (c.distortion)
            SolveDistortion(s, SolverBackend.get());
        else
            SolvePointing(s, SolverBackend.get());
        EXPECT_TRUE(SameBits(s.solution, before));
        EXPECT_THAT(s.status, StartsWith(c.status));
        if (std::string(c.options).empty()) {
            EXPECT_GT(s.status.size(), std::string(c.status).size());  // the backend's reason follows
        }
        EXPECT_EQ(s.observations.size(), observations);
        EXPECT_FALSE(s.open_solution_popup);
    }
}

// The solver fits the lens but its photometry fails: the fit stays and the
// status names the photometry step with the solver's reason.
TEST_F(Solving, PhotometryFailingAloneKeepsTheDistortion) {
    // Photometry fails after the lens has been fitted. Residuals must still be there, one for each
    // match, and the popup must still open.
    UseSolver(R"({"photometry_fail":"no photometry tonight"})");
    PairBrightest(40);
    CalibrationPageState& s = page->session;
    SolvePointing(s, SolverBackend.get());
    SolveDistortion(s, SolverBackend.get());
    EXPECT_EQ(s.status, "Photometry solve failed: no photometry tonight");
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_LT(s.solution.rms_px, 0.5);
    EXPECT_FALSE(s.solution.photom_valid);
    EXPECT_EQ(s.residuals.size(), s.matches.size());
    EXPECT_TRUE(s.open_solution_popup);
}

// With no backend there is nobody to give a reason, so the status ends without a colon and both
// texts are compared in full.
TEST_F(Solving, WithoutASolverTheFitFailsWithoutAReason) {
    CalibrationPageState& s = page->session;
    const SkyFitSolution before = s.solution;
    SolvePointing(s, nullptr);
    EXPECT_EQ(s.status, "Pointing solve failed — restored previous solution");
    SolveDistortion(s, nullptr);
    EXPECT_EQ(s.status, "Distortion solve failed — restored previous solution");
    EXPECT_TRUE(SameBits(s.solution, before));
}

TEST_F(Solving, AFailingStepAfterTheFitKeepsTheNewSolution) {
    UseSolver(R"({"residual_fail":"no residuals today"})");
    PairBrightest(40);
    CalibrationPageState& s = page->session;
    const SkyFitSolution before = s.solution;
    // The distortion fit runs straight from the shifted start, without a pointing fit before it,
    // so has_initial_guess must be set by this call.
    SolveDistortion(s, SolverBackend.get());
    EXPECT_EQ(s.status, "Residual calculation failed: no residuals today");
    EXPECT_FALSE(SameBits(s.solution, before));
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_TRUE(s.open_solution_popup);
}

}  // namespace
