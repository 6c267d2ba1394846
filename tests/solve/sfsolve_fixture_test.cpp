// The test solver through the real plug-in manager and the host.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "solve/skyfit_solver_backend.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/star_field.h"

namespace {

using star_field::StarFieldConfig;
using star_field::TruthStar;

// Observations at the rendered truth positions, their catalogue stars and one
// match each, from the `count` brightest stars in the field.
struct Scene {
    // The three lists run in parallel: entry i of each belongs to the same star, and the
    // observation id is i + 1. The photometry test relies on this when it pairs stars[i] with
    // observations[i].
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> stars;
    std::vector<StarMatch> matches;
    double cx = 960.0;
    double cy = 540.0;
};

Scene MakeScene(const StarFieldConfig& config, std::size_t count) {
    Scene s;
    s.cx = config.width / 2.0;
    s.cy = config.height / 2.0;
    const CatalogView view = GetBrightStarCatalog();
    // Stars are taken in the order ProjectCatalog returns them until count is reached. A field
    // with fewer stars gives a shorter scene, which is why several tests assert the size before
    // they go on.
    for (const TruthStar& t : star_field::ProjectCatalog(config, view)) {
        if (s.observations.size() >= count) break;
        StarObservation o;
        o.id = static_cast<std::int32_t>(s.observations.size()) + 1;
        o.x = t.x;
        o.y = t.y;
        o.flux = t.flux;
        o.snr = t.snr;
        s.observations.push_back(o);
        // The full catalogue record is looked up by its hr number, the same number the match
        // carries as its star id.
        for (std::size_t i = 0; i < view.count; ++i)
            if (view.stars[i].hr == t.id) s.stars.push_back(view.stars[i]);
        s.matches.push_back(StarMatch{o.id, t.id, 1.0, 0.0, 0.0});
    }
    return s;
}

// A start that is wrong by a known amount. At 150 arcseconds per pixel the 0.008 rad in
// declination is about 11 px, and the scale goes from 150 to 154.5. The position angle is kept
// equal to the roll, as in a finished fit.
SkyFitSolution Perturbed(const SkyFitSolution& truth) {
    SkyFitSolution s = truth;
    s.pointing.ra0_rad += 0.01;
    s.pointing.dec0_rad -= 0.008;
    s.pointing.roll_rad += 0.02;
    s.pointing.pos_angle_ref_rad = s.pointing.roll_rad;
    s.pointing.scale_x = s.pointing.scale_y = truth.pointing.scale_x * 1.03;
    return s;
}

class Fixture : public ::testing::Test {
protected:
    // Loading plug-ins is done once for the whole suite. The two builds need separate managers
    // because both register under the type DEFAULT. A failed load shows up in SetUp, where the
    // entry is looked up.
    static void SetUpTestSuite() {
        manager = new PluginManager();
        manager->LoadDirectory(SfsolveFixtureDir());
        minor1 = new PluginManager();
        minor1->LoadDirectory(SfsolveFixtureMinor1Dir());
    }
    static void TearDownTestSuite() {
        delete manager;
        delete minor1;
    }
    void SetUp() override {
        const SkyFitSolverPluginEntry* entry = FindPluginEntry(manager->skyfit_solver, "DEFAULT");
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(backend.Create(*entry)) << backend.last_error;
        ASSERT_TRUE(backend.Configure("")) << backend.last_error;
    }
    // The backend works through the function table of a manager's plug-in, so it lets go of its
    // context here, before the suite teardown deletes the managers.
    void TearDown() override { backend.Reset(); }

    // Residuals are asked from the backend again after a fit, so a solution is judged by where it
    // puts the stars and not only by the rms it reports.
    std::vector<StarResidual> Residuals(const Scene& s, const SkyFitSolution& solution,
                                        const ProjectionContext& projection = {}) {
        std::vector<StarResidual> r;
        EXPECT_TRUE(backend.ComputeResiduals(s.observations, s.stars, s.matches, solution, s.cx, s.cy, r, projection))
            << backend.last_error;
        EXPECT_EQ(r.size(), s.matches.size());
        return r;
    }
    // With no residuals this is 0 / 0, a NaN, which fails an upper limit. Worst gives 0 for the
    // same input, so it says something only about a scene that has matches.
    static double Rms(const std::vector<StarResidual>& r) {
        double sum = 0.0;
        for (const auto& v : r) sum += v.radial_err_px * v.radial_err_px;
        return std::sqrt(sum / static_cast<double>(r.size()));
    }
    static double Worst(const std::vector<StarResidual>& r) {
        double worst = 0.0;
        for (const auto& v : r) worst = std::max(worst, v.radial_err_px);
        return worst;
    }

    static PluginManager* manager;
    static PluginManager* minor1;
    SkyFitSolverBackend backend;
};
PluginManager* Fixture::manager = nullptr;
PluginManager* Fixture::minor1 = nullptr;

TEST_F(Fixture, PointingFromTwentyNoiseFreeMatches) {
    StarFieldConfig config;
    const Scene s = MakeScene(config, 20);
    ASSERT_EQ(s.matches.size(), 20u);
    SkyFitSolution solution = Perturbed(config.solution);
    ASSERT_TRUE(backend.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}))
        << backend.last_error;
    EXPECT_LT(Worst(Residuals(s, solution)), 0.01);
    // 1e-7 rad is about 0.02 arcseconds. Such a tight limit is possible because the positions are
    // computed and carry no noise.
    EXPECT_NEAR(solution.pointing.ra0_rad, config.solution.pointing.ra0_rad, 1e-7);
    EXPECT_NEAR(solution.pointing.dec0_rad, config.solution.pointing.dec0_rad, 1e-7);
    EXPECT_NEAR(solution.pointing.roll_rad, config.solution.pointing.roll_rad, 1e-7);
    EXPECT_NEAR(solution.pointing.scale_x, 150.0, 1e-4);
    EXPECT_EQ(solution.pointing.pos_angle_ref_rad, solution.pointing.roll_rad);
    EXPECT_EQ(solution.inliers, 20);
    EXPECT_LT(solution.rms_px, 0.01);
}

TEST_F(Fixture, ResidualIsProjectedMinusObserved) {
    StarFieldConfig config;
    Scene s = MakeScene(config, 8);
    // The observed star moves by (+1, -0.5), so projected minus observed is (-1, +0.5). The radial
    // error is about 1.118 px, and at 150 arcseconds per pixel about 167.7 arcseconds. Star 0 was
    // not moved and must stay at zero.
    s.observations[3].x += 1.0;
    s.observations[3].y -= 0.5;
    const auto r = Residuals(s, config.solution);
    EXPECT_NEAR(r[3].dx, -1.0, 1e-9);
    EXPECT_NEAR(r[3].dy, 0.5, 1e-9);
    EXPECT_NEAR(r[3].radial_err_px, std::hypot(1.0, 0.5), 1e-9);
    EXPECT_NEAR(r[3].angular_err_arcsec, 150.0 * std::hypot(1.0, 0.5), 1e-6);
    EXPECT_NEAR(r[0].radial_err_px, 0.0, 1e-9);
}

// A barrel-like model on the distort side (ideal -> image) of a polynomial type.
SkyFitDistortion KnownModel(DistortionType type) {
    SkyFitDistortion d;
    // The type is set before ResetParams, and the flat copy is rebuilt once the coefficients have
    // been written.
    d.type = type;
    d.ResetParams(960.0, 540.0, false);
    d.params_rev_x[10] = 2e-5;  // own axis x radius
    d.params_rev_y[10] = 2e-5;
    d.params_rev_x[4] = 3e-7;
    d.params_rev_y[3] = -2e-7;
    // The index 12 terms are set for type 4 only, so the type 3 case stays within what its own
    // model can express.
    if (type >= 4) {
        d.params_rev_x[12] = 4e-12;
        d.params_rev_y[12] = 4e-12;
    }
    d.RebuildFlatParams();
    return d;
}

TEST_F(Fixture, PolynomialDistortionFromAKnownModel) {
    for (DistortionType type : {3, 4}) {
        SCOPED_TRACE(type);
        StarFieldConfig config;
        config.solution.distortion = KnownModel(type);
        const Scene s = MakeScene(config, 120);
        ASSERT_GT(s.matches.size(), 60u);
        SkyFitSolution solution = Perturbed(config.solution);
        // Perturbed copies the true distortion too. It is replaced with a fresh one, so that the
        // solver gets the type to fit but not the coefficients.
        solution.distortion = SkyFitDistortion{};
        solution.distortion.type = type;
        solution.distortion.ResetParams(s.cx, s.cy, false);
        ASSERT_TRUE(backend.SolveDistortion(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}))
            << backend.last_error;
        EXPECT_EQ(solution.distortion.type, type);
        EXPECT_LT(Rms(Residuals(s, solution)), 0.05);
        // Undistort undoes Distort across the frame.
        double worst = 0.0;
        for (double fx = -0.95; fx <= 0.96; fx += 0.19)
            for (double fy = -0.95; fy <= 0.96; fy += 0.19) {
                // The coordinates are offsets from the image centre. The grid has 11 steps each
                // way, from -0.95 to 0.95 of the half size. The loop limit of 0.96 keeps the last
                // step in despite the rounding of repeated additions.
                double x = fx * s.cx, y = fy * s.cy;
                solution.distortion.Distort(s.cx, s.cy, x, y);
                solution.distortion.Undistort(s.cx, s.cy, x, y);
                worst = std::max(worst, std::hypot(x - fx * s.cx, y - fy * s.cy));
            }
        EXPECT_LT(worst, 0.05);
    }
}

// A fixed-scale fit cannot repair a wrong scale, so this start has the true scale and is off only
// in right ascension and roll.
TEST_F(Fixture, FixedScalePassesTheHostsCheck) {
    StarFieldConfig config;
    const Scene s = MakeScene(config, 20);
    SkyFitSolution solution = config.solution;
    solution.pointing.ra0_rad += 0.005;
    solution.pointing.roll_rad -= 0.01;
    solution.pointing.pos_angle_ref_rad = solution.pointing.roll_rad;
    solution.mag_lev = 11.0;
    // The copy is taken after the start has been disturbed. The right ascension changes during the
    // fit and the comparison still holds, so it covers only the terms the fit has to leave alone.
    const SkyFitSolution before = solution;
    ASSERT_TRUE(backend.SupportsFixedScalePointing());
    ASSERT_TRUE(backend.SolveFixedScalePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}))
        << backend.last_error;
    EXPECT_TRUE(solution.SameFixedTerms(before));
    EXPECT_LT(Worst(Residuals(s, solution)), 0.01);
    EXPECT_NEAR(solution.pointing.ra0_rad, config.solution.pointing.ra0_rad, 1e-7);
}

TEST_F(Fixture, PointingUnderARefractionContextIsRecoveredOnce) {
    StarFieldConfig config;
    ProjectionContext site;
    site.lat_rad = 0.7;
    site.lon_rad = 0.2;
    site.jd = 2461000.75;
    site.refraction = true;
    config.projection = site;
    // Forty degrees up in the south-east at that moment.
    SkyFitSolution& truth = config.solution;
    // The solution's reference time and the site's Julian date name the same moment.
    truth.pointing.ref_time_unix = JulianDateToUnix(site.jd);
    // Measured from the local sidereal angle, the field has the same hour angle of 0.5 rad
    // whatever date is chosen, so changing the date does not send it below the horizon.
    truth.pointing.ra0_rad = GreenwichSiderealAngle(site.jd) + site.lon_rad - 0.5;
    truth.pointing.dec0_rad = 0.2;
    const Scene s = MakeScene(config, 25);
    ASSERT_EQ(s.matches.size(), 25u);
    SkyFitSolution solution = Perturbed(truth);
    ASSERT_TRUE(backend.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, site))
        << backend.last_error;
    EXPECT_LT(Worst(Residuals(s, solution, site)), 0.01);
    // Refraction at middling altitudes is in the region of an arcminute, some 3e-4 rad. Leaving it
    // out or applying it twice would miss this limit by far.
    EXPECT_NEAR(solution.pointing.ra0_rad, truth.pointing.ra0_rad, 1e-6);
    EXPECT_NEAR(solution.pointing.dec0_rad, truth.pointing.dec0_rad, 1e-6);
    // The fit says it was made on apparent places, and its residuals follow
    // that whatever context they are asked in: no second refraction, none lost.
    EXPECT_TRUE(solution.pointing.refraction);
    const auto plain = Residuals(s, solution, ProjectionContext{site.lat_rad, site.lon_rad, site.jd, false});
    EXPECT_LT(Worst(plain), 0.01);
}

TEST_F(Fixture, PhotometryFindsTheLevelAndEachMagnitude) {
    StarFieldConfig config;
    Scene s = MakeScene(config, 30);
    SkyFitSolution solution = config.solution;
    for (std::size_t i = 0; i < s.observations.size(); ++i) {
        StarObservation& o = s.observations[i];
        const double r = std::hypot(o.x - s.cx, o.y - s.cy);
        // Light falls off towards the edge with the fourth power of the cosine. The flux is built
        // from the same coefficient the solution holds, so the solver has to divide it out again.
        const double v = std::pow(std::cos(r * solution.vignetting_coeff), 4);
        // A star of magnitude 12.5 in the image centre has flux 1, which makes 12.5 the level to
        // find. A star of magnitude 2.5 there has flux 10^4.
        o.flux = std::pow(10.0, -0.4 * (s.stars[i].vmag - 12.5)) * v;
    }
    // The solver writes magnitudes into its observations, so it works on a copy.
    std::vector<StarObservation> obs = s.observations;
    ASSERT_TRUE(backend.SolvePhotometry(s.stars, s.matches, s.cx, s.cy, obs, solution, {})) << backend.last_error;
    EXPECT_NEAR(solution.mag_lev, 12.5, 1e-6);
    EXPECT_TRUE(solution.photom_valid);
    ASSERT_EQ(obs.size(), s.observations.size());
    for (std::size_t i = 0; i < obs.size(); ++i) EXPECT_NEAR(obs[i].mag, s.stars[i].vmag, 1e-5);
}

TEST_F(Fixture, OptionsInjectFailuresWithTheirText) {
    StarFieldConfig config;
    const Scene s = MakeScene(config, 20);
    SkyFitSolution solution = config.solution;
    // Option texts make the test solver fail on demand. Each Configure replaces the earlier
    // options: the general failure set by "fail" is gone once "fail_types" is given, and pointing
    // works again.
    EXPECT_FALSE(backend.Configure(R"({"reject_configure":"no options today"})"));
    EXPECT_EQ(backend.last_error, "no options today");
    ASSERT_TRUE(backend.Configure(R"({"fail":"solver switched off"})"));
    EXPECT_FALSE(backend.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
    EXPECT_EQ(backend.last_error, "solver switched off");
    std::vector<StarResidual> r;
    EXPECT_FALSE(backend.ComputeResiduals(s.observations, s.stars, s.matches, solution, s.cx, s.cy, r, {}));
    EXPECT_EQ(backend.last_error, "solver switched off");
    ASSERT_TRUE(backend.Configure(R"({"fail_types":[4]})"));
    solution.distortion = KnownModel(4);
    EXPECT_FALSE(backend.SolveDistortion(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
    EXPECT_EQ(backend.last_error, "sfsolve_fixture: distortion type 4 refused");
    // Only a distortion solve looks at the refused type. Pointing succeeds although the solution
    // still carries a type 4 model.
    EXPECT_TRUE(backend.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
    const auto too_few = std::vector<StarMatch>(s.matches.begin(), s.matches.begin() + 1);
    EXPECT_FALSE(backend.SolvePointing(s.observations, s.stars, too_few, s.cx, s.cy, solution, {}));
    EXPECT_EQ(backend.last_error, "sfsolve_fixture: too few matches: 1");
    // Photometry alone fails; the astrometric fits still run.
    ASSERT_TRUE(backend.Configure(R"({"photometry_fail":"no photometry tonight"})"));
    std::vector<StarObservation> measured = s.observations;
    EXPECT_FALSE(backend.SolvePhotometry(s.stars, s.matches, s.cx, s.cy, measured, solution, {}));
    EXPECT_EQ(backend.last_error, "no photometry tonight");
    EXPECT_TRUE(backend.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
}

// A plug-in of the older minor version still loads and solves. Only the fixed-scale call is turned
// down, with the host's own text and not one from the plug-in.
TEST_F(Fixture, MinorOneTwinHasNoFixedScale) {
    const SkyFitSolverPluginEntry* entry = FindPluginEntry(minor1->skyfit_solver, "DEFAULT");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->table.api_minor, 1u);
    SkyFitSolverBackend twin;
    ASSERT_TRUE(twin.Create(*entry));
    ASSERT_TRUE(twin.Configure("{}"));
    EXPECT_FALSE(twin.SupportsFixedScalePointing());
    StarFieldConfig config;
    const Scene s = MakeScene(config, 10);
    SkyFitSolution solution = config.solution;
    EXPECT_FALSE(twin.SolveFixedScalePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
    EXPECT_EQ(twin.last_error, "SkyFit solver does not support fixed-scale pointing");
    EXPECT_TRUE(twin.SolvePointing(s.observations, s.stars, s.matches, s.cx, s.cy, solution, {}));
}

}  // namespace
