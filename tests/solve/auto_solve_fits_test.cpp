// AutoSolve's fits through the test solver plug-in: stage 1, the zone RMS and
// projection tools, the refinement and one solved crop's evaluation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "solve/auto_solve_candidate.h"
#include "solve/auto_solve_fit_tools.h"
#include "solve/auto_solve_refine.h"
#include "solve/auto_solve_stage1.h"
#include "solve/star_extraction.h"
#include "solve/star_matching.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"

extern "C" {
#include <astrometry/matchobj.h>
}

namespace {

using star_field::StarFieldConfig;
using star_field::TruthStar;

constexpr double kDeg = astro::kDegToRad;

// The 60-degree frame at RA 80, Dec +25, roll 17.
StarFieldConfig Field(bool with_lens, float mag_limit) {
    // A larger mag_limit draws fainter stars and so gives a fuller scene; with_lens decides
    // whether the drawn positions are distorted.
    return star_field::SixtyDegreeFrame(80.0, 25.0, 17.0, with_lens, mag_limit);
}

// Observations exactly where the stars were drawn (ids from 1), their records.
struct Scene {
    // The three lists run in parallel: index i is the same star in each. AnchorsFrom and
    // WorstMapping rely on that order.
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> stars;
    std::vector<TruthStar> truth;
};

// No image is painted or measured here, so an error seen later comes from the fit and not from
// star detection. The order of ProjectCatalog's result sets the order of the three lists.
Scene MakeScene(const StarFieldConfig& config) {
    Scene s;
    const CatalogView view = GetBrightStarCatalog();
    s.truth = star_field::ProjectCatalog(config, view);
    for (const TruthStar& t : s.truth) {
        StarObservation o;
        // The size is read before the push, so the ids run 1, 2, 3 and an observation's id is its
        // index plus one.
        o.id = static_cast<std::int32_t>(s.observations.size()) + 1;
        o.x = t.x;
        o.y = t.y;
        o.flux = t.flux;
        o.snr = 30.0;
        s.observations.push_back(o);
        // The truth id is the catalogue's hr number, which leads back to the full record with its
        // sky position.
        for (std::size_t i = 0; i < view.count; ++i)
            if (view.stars[i].hr == t.id) s.stars.push_back(view.stars[i]);
    }
    return s;
}

// The first `count` scene stars as anchors, best first.
std::vector<AutoSolveAnchor> AnchorsFrom(const Scene& scene, std::size_t count) {
    // The count must not exceed the scene's size, as the lists are indexed without a check. With
    // count 30 the first anchor scores 30 and the last 1, so list order is also score order.
    std::vector<AutoSolveAnchor> anchors;
    for (std::size_t i = 0; i < count; ++i) {
        AutoSolveAnchor a;
        a.observation = scene.observations[i];
        a.star =
            MakeAnchorCatalogStar(-static_cast<std::int32_t>(i) - 1, scene.stars[i].ra_rad, scene.stars[i].dec_rad);
        a.score = static_cast<double>(count - i);
        anchors.push_back(a);
    }
    return anchors;
}

// A start that is close but wrong, as a blind solution would be: the lens is removed and pointing,
// roll and scale are each off a little. At 112.5 arcseconds per pixel the 0.0015 rad in
// declination is about 2.8 px, and half a percent of scale is about 5.5 px in a corner 1101 px
// from the centre.
SkyFitSolution Nudged(const SkyFitSolution& truth) {
    SkyFitSolution s = truth;
    s.distortion = SkyFitDistortion{};
    s.pointing.ra0_rad += 0.002;
    s.pointing.dec0_rad -= 0.0015;
    // Both angles are set together, because a pointing is expected to carry the same value in the
    // two fields.
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = truth.pointing.roll_rad + 0.003;
    s.pointing.scale_x = s.pointing.scale_y = truth.pointing.scale_x * 1.005;
    return s;
}

// Largest distance between where `solution` puts each scene star and where it was drawn.
double WorstMapping(const Scene& scene, const SkyFitSolution& solution) {
    // The projection starts from sky positions alone, so this tests the solution over the whole
    // scene, including stars that took no part in the fit.
    const auto mapped = ProjectCatalogStars(scene.stars, solution, {}, 1920, 1080, 960.0, 540.0);
    double worst = 0.0;
    for (const ProjectedStar& p : mapped) {
        const TruthStar& t = scene.truth[static_cast<std::size_t>(p.catalog_index)];
        worst = std::max(worst, std::hypot(p.x - t.x, p.y - t.y));
    }
    // Projection drops stars that fall well outside the image. A lost star would otherwise go
    // unnoticed, so a short list counts as a huge error.
    return mapped.size() == scene.truth.size() ? worst : 1e9;
}

// The manager is loaded once for the suite; the backend belongs to the single test.
class Fits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager = new PluginManager();
        manager->LoadDirectory(SfsolveFixtureDir());
    }
    static void TearDownTestSuite() { delete manager; }
    // May be called again within a test: it creates the backend anew with other options, which is
    // how tests switch on the solver's failures. A failed assertion returns from Start alone.
    void Start(const std::string& options = "") {
        const SkyFitSolverPluginEntry* entry = FindPluginEntry(manager->skyfit_solver, "DEFAULT");
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(backend.Create(*entry)) << backend.last_error;
        ASSERT_TRUE(backend.Configure(options)) << backend.last_error;
    }
    // Each test begins with a backend that has empty options.
    void SetUp() override { Start(); }

    static PluginManager* manager;
    SkyFitSolverBackend backend;
};
PluginManager* Fits::manager = nullptr;

TEST_F(Fits, StageOneFitsTheBestSixteenAnchorsAndDropsOutliers) {
    const StarFieldConfig config = Field(false, 5.0f);
    const Scene scene = MakeScene(config);
    // AnchorsFrom reads the first 30 entries unchecked.
    ASSERT_GE(scene.observations.size(), 30u);
    std::vector<AutoSolveAnchor> anchors = AnchorsFrom(scene, 30);
    // Two of the sixteen are planted 40 px off their stars.
    anchors[3].observation.x += 40.0;
    anchors[9].observation.y -= 40.0;

    // Thirty anchors go in and the fit takes sixteen. The planted outliers, at indexes 3 and 9,
    // are among those sixteen, so they have to be rejected by their residuals and not by their
    // rank.
    const Stage1Result r = FitStage1Pointing(backend, anchors, Nudged(config.solution), 960.0, 540.0, {});
    ASSERT_TRUE(r.ok) << r.detail << " " << backend.last_error;
    EXPECT_TRUE(r.detail.empty());
    // The sixteen chosen anchors stay listed in the result; rejection shortens the matches to 14,
    // not these two lists.
    ASSERT_EQ(r.observations.size(), 16u);
    ASSERT_EQ(r.stars.size(), 16u);
    // Index 15 carries hr -15 - 1 = -16, so the sixteen are the ones with the highest scores.
    EXPECT_EQ(r.stars[15].hr, -16);
    ASSERT_EQ(r.matches.size(), 14u);
    for (const StarMatch& m : r.matches) {
        EXPECT_NE(m.obs_id, anchors[3].observation.id);
        EXPECT_NE(m.obs_id, anchors[9].observation.id);
    }
    EXPECT_EQ(r.residuals.size(), r.matches.size());
    // One 40 px miss left among sixteen otherwise exact anchors would alone give about 40 / 4 = 10
    // px, so this limit holds only with both outliers gone.
    EXPECT_LT(r.rms, 0.05);
    EXPECT_EQ(r.solution.distortion.type, 0);
    // The lens-free scene can be matched by a pointing alone, and stars beyond the sixteen must
    // land on their places too.
    EXPECT_LT(WorstMapping(scene, r.solution), 0.1);
}

// Three ways to fail, each with its own detail: too few anchors, a fit whose RMS is too large, and
// a solver that returns an error.
TEST_F(Fits, StageOneReasons) {
    const StarFieldConfig config = Field(false, 5.0f);
    const Scene scene = MakeScene(config);
    const std::vector<AutoSolveAnchor> anchors = AnchorsFrom(scene, 8);
    // Five anchors are refused, while the eight used further down reach the fit.
    const std::vector<AutoSolveAnchor> five(anchors.begin(), anchors.begin() + 5);
    EXPECT_EQ(FitStage1Pointing(backend, five, config.solution, 960.0, 540.0, {}).detail, "anchor 过少");

    // Every anchor 15 px off in its own direction: no pointing fits them all.
    std::vector<AutoSolveAnchor> scattered = anchors;
    // Steps of 2.4 rad, about 137.5 degrees, spread the eight offsets around the circle, so no
    // common shift, turn or scale can absorb them.
    for (std::size_t i = 0; i < scattered.size(); ++i) {
        scattered[i].observation.x += 15.0 * std::cos(static_cast<double>(i) * 2.4);
        scattered[i].observation.y += 15.0 * std::sin(static_cast<double>(i) * 2.4);
    }
    const Stage1Result gate = FitStage1Pointing(backend, scattered, config.solution, 960.0, 540.0, {});
    EXPECT_FALSE(gate.ok);
    EXPECT_EQ(gate.detail, "Stage 1 RMS gate 未通过");
    // A gate failure still reports its RMS and residuals, unlike the solver failure below, where
    // the RMS stays 0.
    EXPECT_GT(gate.rms, 10.0);
    EXPECT_EQ(gate.residuals.size(), gate.matches.size());

    // Replaces the backend with one whose fits fail; the solver's own text ends up in last_error,
    // while the detail names the stage.
    Start(R"({"fail":"no fit today"})");
    const Stage1Result failed = FitStage1Pointing(backend, anchors, config.solution, 960.0, 540.0, {});
    EXPECT_EQ(failed.detail, "Stage 1 pointing 拟合失败");
    EXPECT_EQ(failed.rms, 0.0);
    EXPECT_EQ(backend.last_error, "no fit today");
}

TEST_F(Fits, ZoneRmsSplitsInnerAndOuterStars) {
    const StarFieldConfig config = Field(false, 6.0f);
    Scene scene = MakeScene(config);
    std::vector<StarMatch> matches;
    // Half the image diagonal, about 1101.5 px, is the unit of the normalized radius: 0 at the
    // centre and 1 in a corner.
    const double hd = std::hypot(960.0, 540.0);
    double inner = 0, outer = 0, all = 0;
    int n_inner = 0, n_outer = 0, n_all = 0;
    // Stars are moved by 1 px in the inner zone, 3 px in the outer and 2 px between, so each zone
    // has a known RMS of its own.
    auto zone_shift = [](double r) { return r <= 0.35 ? 1.0 : (r >= 0.6 ? 3.0 : 2.0); };
    for (std::size_t i = 0; i < scene.observations.size(); ++i) {
        StarObservation& o = scene.observations[i];
        const double shift = zone_shift(NormalizedRadius(o.x, o.y, 960.0, 540.0, hd));
        o.x += shift;
        // Zones count where the star is observed; skip the few the shift moved across a border.
        const double r = NormalizedRadius(o.x, o.y, 960.0, 540.0, hd);
        // A star 385 px right of the centre has r = 0.3495 and moves 1 px; at 386 px its r is
        // 0.3505, in the middle zone, where the shift should be 2. It gets no match, so it counts
        // in no zone.
        if (zone_shift(r) != shift) continue;
        matches.push_back(MakeStarMatch(o.id, scene.stars[i].hr, 1.0));
        all += shift * shift;
        ++n_all;
        if (r <= 0.35) inner += shift * shift, ++n_inner;
        if (r >= 0.6) outer += shift * shift, ++n_outer;
    }
    // An empty zone would fall back to the overall RMS, and the zone checks below would then test
    // something else.
    ASSERT_GT(n_inner, 0);
    ASSERT_GT(n_outer, 0);
    std::vector<StarResidual> residuals;
    // The true solution is passed in, so each residual is exactly the shift planted above.
    const ZoneRmsResult z =
        ZoneRms(backend, scene.observations, scene.stars, matches, config.solution, 960.0, 540.0, {}, &residuals);
    EXPECT_EQ(residuals.size(), matches.size());
    EXPECT_NEAR(z.rms_inner, 1.0, 1e-6);
    EXPECT_NEAR(z.rms_outer, 3.0, 1e-6);
    // The overall figure also covers the middle stars, which belong to neither zone.
    EXPECT_NEAR(z.rms_all, std::sqrt(all / n_all), 1e-6);

    // Only middle stars: both zones fall back to the overall figure.
    std::vector<StarMatch> middle;
    for (const StarMatch& m : matches) {
        const StarObservation* o = FindObservationById(scene.observations, m.obs_id);
        // Taking the 2 px shift off again recovers the original radius. A range of 0.37 to 0.57
        // keeps clear of both borders, at 0.35 and 0.6.
        if (o && std::fabs(NormalizedRadius(o->x - 2.0, o->y, 960.0, 540.0, hd) - 0.47) < 0.1) middle.push_back(m);
    }
    ASSERT_FALSE(middle.empty());
    // The residual list is optional; this call passes none.
    const ZoneRmsResult zm =
        ZoneRms(backend, scene.observations, scene.stars, middle, config.solution, 960.0, 540.0, {}, nullptr);
    EXPECT_NEAR(zm.rms_all, 2.0, 1e-6);
    EXPECT_EQ(zm.rms_inner, zm.rms_all);
    EXPECT_EQ(zm.rms_outer, zm.rms_all);

    // No residuals at all: infinite.
    Start(R"({"fail":"down"})");
    // Three stale entries go in, to show that the list is emptied even when the solver fails.
    residuals.assign(3, StarResidual{});
    const ZoneRmsResult none =
        ZoneRms(backend, scene.observations, scene.stars, matches, config.solution, 960.0, 540.0, {}, &residuals);
    // Infinity compares as worse than any finite RMS, so a failed evaluation cannot look like a
    // perfect fit of 0.
    EXPECT_TRUE(std::isinf(none.rms_all) && std::isinf(none.rms_outer) && std::isinf(none.rms_inner));
    EXPECT_TRUE(residuals.empty());
}

TEST(FitTools, ProjectionKeepsStarsUpTo32PixelsOutside) {
    // A star on the optical axis, moved by the distortion's constant term alone.
    CatalogStar star;
    star.hr = 42;
    star.ra_rad = 1.0;
    star.dec_rad = 0.3;
    struct Case {
        double shift_x;
        double shift_y;
        bool kept;
    };
    // The star starts at the centre, (640, 400), and the shift is subtracted. A shift of 672 puts
    // it at x = -32, just kept, and -672 at 1312 = 1280 + 32; 0.01 px more drops it. Vertically
    // 400 - 432 is again -32.
    const Case cases[] = {{672.0, 0.0, true},    {672.01, 0.0, false}, {-672.0, 0.0, true},
                          {-672.01, 0.0, false}, {0.0, 432.0, true},   {0.0, -432.01, false}};
    for (const Case& c : cases) {
        SkyFitSolution s;
        s.pointing.ra0_rad = 1.0;
        s.pointing.dec0_rad = 0.3;
        s.pointing.scale_x = s.pointing.scale_y = 100.0;
        // With the star on the axis, a type-3 distortion whose coefficients are zero apart from
        // the first moves it by a constant.
        s.distortion.type = 3;
        s.distortion.params_rev_x.assign(12, 0.0);
        s.distortion.params_rev_y.assign(12, 0.0);
        s.distortion.params_rev_x[0] = c.shift_x;
        s.distortion.params_rev_y[0] = c.shift_y;
        const auto p = ProjectCatalogStars({star}, s, {}, 1280, 800, 640.0, 400.0);
        ASSERT_EQ(p.size(), c.kept ? 1u : 0u) << c.shift_x << " " << c.shift_y;
        if (c.kept) {
            EXPECT_NEAR(p[0].x, 640.0 - c.shift_x, 1e-6);
            EXPECT_NEAR(p[0].y, 400.0 - c.shift_y, 1e-6);
            EXPECT_EQ(p[0].catalog_index, 0);
            // The radius is measured at the shifted position, in units of half the 1280 x 800
            // diagonal.
            EXPECT_DOUBLE_EQ(p[0].r_norm, NormalizedRadius(p[0].x, p[0].y, 640.0, 400.0, std::hypot(640.0, 400.0)));
        }
    }
}

TEST(FitTools, PairWeightsAndCoverage) {
    std::vector<StarObservation> observations(3);
    for (int i = 0; i < 3; ++i) {
        observations[i].id = 10 + i;
        // The three observations lie 0, 100 and 200 px right of the centre, which gives the
        // coverage checks their distances.
        observations[i].x = 960.0 + 100.0 * i;
        observations[i].y = 540.0;
    }
    std::vector<CatalogStar> stars(2);
    stars[0].hr = 500;
    stars[1].hr = 501;
    struct Case {
        double distance;
        double radius;
        double weight;
    };
    // The expected weights fit 0.35 * radius / distance held between 0.35 and 1, with a radius
    // below 1 counted as 1. So 5 of 10 gives 0.7, 2 of 10 gives 1.75 and is cut to 1, 20 of 10 is
    // raised to 0.35, and 0.5 of 0.5 gives 0.7.
    const Case cases[] = {{0.0, 10.0, 1.0},   {2.0, 10.0, 1.0}, {5.0, 10.0, 0.7},
                          {10.0, 10.0, 0.35}, {0.5, 0.5, 0.7},  {20.0, 10.0, 0.35}};
    for (const Case& c : cases) {
        // The pair holds list positions, 2 and 1, which have to come out as the ids found there:
        // 12 and 501.
        const auto m = PairsToMatches(observations, stars, {MatchPair{2, 1, c.distance, 0.0}}, c.radius);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].obs_id, 12);
        EXPECT_EQ(m[0].cat_id, 501);
        EXPECT_NEAR(m[0].weight, c.weight, 1e-12) << c.distance << " of " << c.radius;
    }

    // Coverage is the normalized radius of the outermost matched observation.
    const double hd = std::hypot(960.0, 540.0);
    EXPECT_EQ(MatchCoverage(observations, {}, 960.0, 540.0), 0.0);
    // Observation 11 lies 100 px out; id 99 is in no list and adds nothing.
    EXPECT_NEAR(MatchCoverage(observations, {MakeStarMatch(11, 500, 1.0), MakeStarMatch(99, 501, 1.0)}, 960.0, 540.0),
                100.0 / hd, 1e-12);
    // The farther star is listed first and the central one last, so the result must be the largest
    // radius and not the last one seen.
    EXPECT_NEAR(MatchCoverage(observations, {MakeStarMatch(12, 500, 1.0), MakeStarMatch(10, 501, 1.0)}, 960.0, 540.0),
                200.0 / hd, 1e-12);
}

TEST_F(Fits, RefinementFitsTheRequestedModelOrFallsBack) {
    const StarFieldConfig config = Field(true, 5.5f);
    const Scene scene = MakeScene(config);
    struct Case {
        DistortionType requested;
        const char* options;
        const char* model;
        bool fell_back;
        double worst_px;
    };
    // Type 4 fits as asked, or falls back to poly3 when the solver refuses it. A request for type
    // 0 also gives poly3, but that is no fallback. With type 3 refused the pointing remains, and
    // its looser 8 px limit leaves room for the lens it cannot describe.
    const Case cases[] = {
        {4, "", "poly3r3", false, 0.05},
        {4, R"({"fail_types":[4]})", "poly3", true, 0.3},
        {0, "", "poly3", false, 0.3},
        {3, R"({"fail_types":[3]})", "pointing", false, 8.0},
    };
    for (const Case& c : cases) {
        // A new backend for each case, so that one case's fail_types do not reach the next.
        Start(c.options);
        SkyFitDistortion requested;
        requested.type = c.requested;
        LogCapture log;
        const RefineResult r = RefineSolution(backend, scene.observations, scene.stars, Nudged(config.solution), 960.0,
                                              540.0, 1920, 1080, {}, 0.5, requested);
        // Even the last case, where the distortion fit is refused, counts as a success.
        ASSERT_TRUE(r.ok) << r.detail;
        EXPECT_EQ(r.model, c.model) << c.requested;
        EXPECT_EQ(r.fell_back, c.fell_back) << c.requested;
        EXPECT_EQ(r.residuals.size(), r.matches.size());
        EXPECT_LT(WorstMapping(scene, r.solution), c.worst_px) << c.requested;
        const std::string text = log.Text();
        // The warning names the model that failed, so it must show up in the fallback case and
        // nowhere else.
        const bool warned = text.find("distortion fit failed (model=poly3r3)") != std::string::npos;
        EXPECT_EQ(warned, c.fell_back);
        EXPECT_EQ(text.find("requested model unavailable, fell back to poly3") != std::string::npos, c.fell_back);
    }
}

// The refinement's early failures: too few observations, no catalogue stars, and a start from
// which no stable match is found.
TEST_F(Fits, RefinementReasons) {
    const StarFieldConfig config = Field(true, 5.0f);
    const Scene scene = MakeScene(config);
    SkyFitDistortion requested;
    requested.type = 4;
    const std::vector<StarObservation> five(scene.observations.begin(), scene.observations.begin() + 5);
    EXPECT_EQ(RefineSolution(backend, five, scene.stars, config.solution, 960.0, 540.0, 1920, 1080, {}, 0.5, requested)
                  .detail,
              "refine: catalog/observations 不足");
    EXPECT_EQ(
        RefineSolution(backend, scene.observations, {}, config.solution, 960.0, 540.0, 1920, 1080, {}, 0.5, requested)
            .detail,
        "refine: catalog/observations 不足");

    // A pointing 3 degrees off: nothing pairs at any radius.
    SkyFitSolution lost = config.solution;
    // At this declination 3 degrees of RA are about 2.7 degrees on the sky, or some 87 px at 112.5
    // arcseconds per pixel.
    lost.pointing.ra0_rad += 3.0 * kDeg;
    LogCapture log;
    const RefineResult r =
        RefineSolution(backend, scene.observations, scene.stars, lost, 960.0, 540.0, 1920, 1080, {}, 0.5, requested);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.detail, "refine: 未获得稳定全帧匹配");
    // The model key is set even when the refinement fails.
    EXPECT_EQ(r.model, "pointing");
    // One line per search radius: the refinement goes through six of them before it gives up.
    EXPECT_EQ(log.With("info|[AutoSolve] refine r=").size(), 6u);
}

// A pointing astrometry.net once matched on the random frame by chance.
SkyFitSolution ChancePointing() {
    SkyFitSolution s;
    s.pointing.ra0_rad = 345.5737 * kDeg;
    // The angles are stored in radians. The scale of 84.872 arcseconds per pixel makes a 1920 px
    // wide frame about 45 degrees across.
    s.pointing.dec0_rad = -25.6814 * kDeg;
    s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = 73.15 * kDeg;
    s.pointing.scale_x = s.pointing.scale_y = 84.872;
    // Comes last, after the angles and scale it works on are filled in.
    s.pointing.Normalize(nullptr, 960.0, 540.0, nullptr);
    return s;
}

// From the chance pointing the refinement's fit draws 19 random spots within
// 5 px, RMS about 1 px, which the pair and RMS gates pass; the pointing alone
// holds no more of them than chance would. The real field beside it clears
// chance widely.
TEST_F(Fits, RefinementRejectsPairsNoBetterThanChance) {
    const SkyFitSolution chance_pointing = ChancePointing();
    const StarFieldConfig sky = Field(true, 6.0f);
    struct Case {
        const char* name;
        Image frame;
        SkyFitSolution initial;
        double stage1_rms;
        bool ok;
    };
    const Case cases[] = {
        {"random spots", star_field::NoSkyFrame(), chance_pointing, 4.48, false},
        {"sky", star_field::RenderStarField(sky, GetBrightStarCatalog()).image, Nudged(sky.solution), 0.5, true},
    };
    SkyFitDistortion requested;
    requested.type = 4;
    for (const Case& c : cases) {
        // The stars are measured from the painted pixels here, so the pool holds what detection
        // finds and not the drawn truth.
        const std::vector<StarObservation> pool = ExtractStars(c.frame).stars;
        // The catalogue is cut around the starting pointing, with a radius derived from that
        // pointing's own scale.
        const std::vector<CatalogStar> stars =
            SelectCatalogStars(GetBrightStarCatalog(), c.initial.pointing.ra0_rad, c.initial.pointing.dec0_rad,
                               RefineCatalogRadius(1920, 1080, c.initial.pointing.scale_x), 6.5f);
        LogCapture log;
        const RefineResult r =
            RefineSolution(backend, pool, stars, c.initial, 960.0, 540.0, 1920, 1080, {}, c.stage1_rms, requested);
        ASSERT_EQ(r.ok, c.ok) << c.name << ": " << r.detail;
        // Both pass the pair count and RMS gates; the final pairs come from the 5 px trim.
        ASSERT_GE(r.matches.size(), 10u) << c.name;
        EXPECT_LE(r.rms, 6.0) << c.name;
        // The number of pairs expected by accident at a 5 px radius for this pool, catalogue and
        // solution. It puts a pair count in proportion: ten pairs mean little when nine would fall
        // together anyway.
        const double chance = ChancePairs(pool, stars, r.solution, 960.0, 540.0, 1920, 1080, {}, 5.0);
        const double margin = static_cast<double>(r.matches.size()) / chance;
        if (c.ok) {
            EXPECT_EQ(r.model, "poly3r3");
            EXPECT_GT(margin, 8.0) << c.name;
        } else {
            // The type-4 fit pulled its pairs in; the pointing alone holds
            // no more of them than chance puts within the radius.
            EXPECT_EQ(r.detail, "refine: matches no better than chance");
            // The distortion fit is given up with its pairs; what is reported is the model key of
            // the pointing.
            EXPECT_EQ(r.model, "pointing");
            EXPECT_EQ(log.With("info|[AutoSolve] refine: the pointing alone holds ").size(), 1u) << log.Text();
        }
    }
}

// Rendered fields of 20 to 40 stars, 30 and 60 degrees wide, through the
// 8 px lens, refined with the type-4 model the page asks for. A fit with pairs
// to spare that explains them better than the pointing alone is accepted and
// maps every drawn star to within two pixels; one with too few pairs for its
// values keeps the pointing (outcome 2), never falling back to nothing.
TEST_F(Fits, RenderedFieldsKeepGoodFitsAndFallBackToThePointing) {
    // The number of stars is a lower limit, since a step in magnitude can add several at once.
    struct Case {
        double width_deg;
        std::size_t stars;  // drawn, at least
        int outcome;        // 3 distortion trusted, 2 pointing kept
    };
    const Case cases[] = {
        {30.0, 20, 2}, {30.0, 30, 3}, {30.0, 40, 3}, {60.0, 20, 2}, {60.0, 30, 3}, {60.0, 40, 3},
    };
    SkyFitDistortion requested;
    requested.type = 4;
    requested.equal_aspect = true;
    const CatalogView view = GetBrightStarCatalog();
    std::printf("field  stars  pairs  rms_px  outcome  model\n");
    for (const Case& c : cases) {
        StarFieldConfig config = Field(true, 2.0f);
        // Arcseconds per pixel: 30 degrees give 30 * 3600 / 1920 = 56.25, and 60 degrees give
        // 112.5.
        config.solution.pointing.scale_x = config.solution.pointing.scale_y = c.width_deg * 3600.0 / 1920.0;
        // Only the sky the frame looks at: the lens polynomial would fold
        // stars from far outside back into the image.
        const double reach = RefineCatalogRadius(1920, 1080, config.solution.pointing.scale_x) / 1.15;
        Scene scene;
        // The limit rises by 0.05 magnitudes until enough stars are in view. The scene is rebuilt
        // on each pass, because a higher limit returns the brighter stars again.
        while (scene.truth.size() < c.stars) {
            config.mag_limit += 0.05f;
            scene = Scene{};
            for (const TruthStar& t : star_field::ProjectCatalog(config, view)) {
                for (std::size_t i = 0; i < view.count; ++i) {
                    const CatalogStar& k = view.stars[i];
                    // The separation is taken from the true pointing. Dividing by 1.15 above
                    // reduces the refinement radius to the angle of half the diagonal, about 34
                    // degrees for the wide frame.
                    if (k.hr != t.id || AngularSeparation(k.ra_rad, k.dec_rad, config.solution.pointing.ra0_rad,
                                                          config.solution.pointing.dec0_rad) > reach)
                        continue;
                    // The observations list stays empty here, because the refinement gets the
                    // extracted pool instead; WorstMapping needs truth and stars alone.
                    scene.truth.push_back(t);
                    scene.stars.push_back(k);
                }
            }
        }
        const Image image = star_field::PaintStars(config, scene.truth);
        const std::vector<StarObservation> pool = ExtractStars(image).stars;
        const SkyFitSolution start = Nudged(config.solution);
        // The catalogue goes half a magnitude deeper than the drawing, so it also offers stars
        // that have no spot in the image.
        const std::vector<CatalogStar> catalogue =
            SelectCatalogStars(view, start.pointing.ra0_rad, start.pointing.dec0_rad,
                               RefineCatalogRadius(1920, 1080, start.pointing.scale_x), config.mag_limit + 0.5f);
        const RefineResult r =
            RefineSolution(backend, pool, catalogue, start, 960.0, 540.0, 1920, 1080, {}, 0.5, requested);
        // What the candidate becomes: the refinement's model, or the stage-1
        // pointing it started from, or the bare blind solution.
        const int outcome = r.ok ? (r.model == "pointing" ? 2 : 3) : (r.by_chance ? 1 : 2);
        // The table is printed before the checks, so a failing case can be read beside the others.
        std::printf("%3.0f    %5zu  %5zu  %6.2f  %7d  %s%s\n", c.width_deg, scene.truth.size(), r.matches.size(), r.rms,
                    outcome, r.model.c_str(), r.ok ? "" : (" | " + r.detail).c_str());
        const std::string name =
            std::to_string(static_cast<int>(c.width_deg)) + " deg, " + std::to_string(scene.truth.size()) + " stars";
        EXPECT_EQ(outcome, c.outcome) << name << ": " << r.detail;
        // Outcome 2 can also come from a failed refinement that keeps the stage-1 pointing; this
        // check rules that route out.
        EXPECT_TRUE(r.ok) << name << ": " << r.detail;
        if (r.ok && r.model != "pointing") {
            EXPECT_LT(WorstMapping(scene, r.solution), 2.0) << name;  // RMS under a pixel
        }
        // The lens is still in the image but not in the model, so the residuals are larger and 6
        // px is the limit.
        if (r.ok && r.model == "pointing") {
            EXPECT_EQ(r.solution.distortion.type, 0) << name;
            EXPECT_LE(r.rms, 6.0) << name;
        }
    }
}

TEST(FitTools, ModelKeys) {
    // The last entry is type 6, beyond the known models; like -1 it maps to "pointing".
    const char* keys[] = {"pointing", "radial3", "radial5", "poly3", "poly3r3", "poly3r5", "pointing"};
    for (int t = 0; t <= 6; ++t) EXPECT_STREQ(AutoSolveModelKey(t), keys[t]);
    EXPECT_STREQ(AutoSolveModelKey(-1), "pointing");
}

// One solved crop: a hand-made astrometry.net match over crop 0 tying the
// brightest drawn stars to their catalogue places.
class SolvedCropEvaluation : public Fits {
protected:
    // Fills the run state and the crop as they stand after a blind solve. Both hold pointers into
    // this fixture, so a test may still change the scene, match or image afterwards, and the
    // evaluation sees it.
    void Build(const SkyFitSolution& blind) {
        config = Field(true, 6.0f);
        scene = MakeScene(config);
        run.image = &image;
        run.pool = &scene.observations;
        run.width = 1920;
        run.height = 1080;
        run.cx = 960.0;
        run.cy = 540.0;
        run.hd = std::hypot(960.0, 540.0);
        run.run_context = ProjectionContext{40.0 * kDeg, 116.0 * kDeg, UnixToJulianDate(1.7e9), true};
        run.fitting = run.run_context;
        // The fits get a zero Julian date, while the run's own context keeps the real one; the
        // accepted result is checked for the latter.
        run.fitting.jd = 0.0;
        run.catalog = GetBrightStarCatalog();
        run.mag_limit = 6.0f;
        run.backend = &backend;
        run.requested.type = 4;
        run.camera_id = 3;
        // Pool ids start at 1, so this leaves a wide gap before the ids given to newly measured
        // stars.
        run.next_observation_id = 2000;

        crop.rect = {480, 270, 960, 540};
        crop.size = 0.5;
        crop.blind = blind;
        for (std::size_t i = 0; i < scene.observations.size() && crop.stars.size() < 30; ++i) {
            const StarObservation& o = scene.observations[i];
            // The left and top edges belong to the crop and the right and bottom ones do not: x
            // runs from 480 up to, but not including, 1440.
            if (o.x < 480 || o.x >= 1440 || o.y < 270 || o.y >= 810) continue;
            // Crop stars are relative to the crop's corner, so a star at (960, 540) is stored as
            // (480, 270).
            crop.stars.push_back({o.x - 480.0, o.y - 270.0});
            // Field star n is tied to reference star n; the size before the push is that index.
            theta.push_back(static_cast<int>(theta.size()));
            // The match wants degrees, RA and Dec in turn, two values per reference star.
            radec.push_back(scene.stars[i].ra_rad / kDeg);
            radec.push_back(scene.stars[i].dec_rad / kDeg);
        }
        // Zeroing leaves the optional arrays null, so the anchors take their positions from
        // refradec.
        std::memset(&match, 0, sizeof(match));
        // The addresses are taken after the loop, since a growing vector can move its storage.
        match.theta = theta.data();
        match.nfield = static_cast<int>(theta.size());
        match.refradec = radec.data();
        crop.match = &match;
    }

    StarFieldConfig config;
    Scene scene;
    Image image{1920, 1080, ImageFormatGray8};
    AutoSolveRunState run;
    SolvedCrop crop;
    MatchObj match;
    std::vector<int> theta;
    std::vector<double> radec;
};

TEST_F(SolvedCropEvaluation, AcceptsTheRefinedCandidateWithoutPhotometricOutliers) {
    SkyFitSolution blind = Nudged(Field(true, 6.0f).solution);
    Build(blind);
    // Three stars far brighter than their magnitudes say.
    const std::vector<std::size_t> loud = {40, 55, 70};
    // Forty times the flux is 2.5 * log10(40), about 4 magnitudes too bright. Positions stay
    // exact, so photometry is the one thing that sets these three apart.
    for (std::size_t i : loud) scene.observations[i].flux *= 40.0;

    LogCapture log;
    // Goes from anchors through stage 1 and refinement to the candidate; the outcome is left in
    // run.accepted and run.best.
    EvaluateSolvedCrop(run, crop);
    ASSERT_TRUE(run.accepted) << run.best.status;
    const AutoSolveResult& r = run.best;
    EXPECT_EQ(r.outcome, 3);
    EXPECT_EQ(r.model, "poly3r3");
    EXPECT_TRUE(r.has_solution);
    EXPECT_EQ(r.camera_id, 3);
    EXPECT_EQ(r.crop, 0.5);
    EXPECT_EQ(r.status, FormatAutoSolveStatus(r));
    EXPECT_TRUE(r.solution.photom_valid);
    EXPECT_LT(r.final_rms_px, 0.2);
    // A single solution has to fit the three loud stars' positions too, although they are no
    // longer matches.
    EXPECT_LT(WorstMapping(scene, r.solution), 0.3);
    EXPECT_EQ(r.residuals.size(), r.matches.size());
    for (const StarMatch& m : r.matches)
        for (std::size_t i : loud) EXPECT_NE(m.obs_id, scene.observations[i].id);
    EXPECT_GT(r.matches.size(), 100u);
    EXPECT_TRUE(std::is_sorted(r.observations.begin(), r.observations.end(),
                               [](const StarObservation& a, const StarObservation& b) { return a.id < b.id; }));
    // The next id follows the largest one in use, which is the last because the list is sorted by
    // id.
    EXPECT_EQ(r.next_obs_id, r.observations.back().id + 1);
    EXPECT_NEAR(r.fov_deg, 60.0, 1.0);
    // The date is back in the result although the fits worked with 0.
    EXPECT_DOUBLE_EQ(r.context.jd, run.run_context.jd);
    // The loud three, and close pairs matched to the wrong one of two catalogue stars.
    const auto rejects = log.With("info|[AutoSolve] photometric outlier reject: ");
    ASSERT_FALSE(rejects.empty());
    EXPECT_GE(std::stoi(rejects.front()), 3) << rejects.front();
    EXPECT_EQ(log.With("info|[AutoSolve] pass 0 band 0 crop 0.50: accepted (model=poly3r3").size(), 1u);
}

TEST(CandidateSteps, RollFlipAndRefinementRadius) {
    const ProjectionContext fitting;
    struct Flip {
        double roll;
        double flipped;
    };
    // Half a turn is added or taken off so that the roll stays within one turn around zero: 3.0
    // becomes 3.0 - pi = -0.14, not 6.14.
    const Flip flips[] = {
        {0.0, astro::kPi}, {3.0, 3.0 - astro::kPi}, {-3.0, astro::kPi - 3.0}, {0.3, 0.3 - astro::kPi}};
    for (const Flip& f : flips) {
        SkyFitSolution s;
        s.pointing.roll_rad = s.pointing.pos_angle_ref_rad = f.roll;
        s.pointing.scale_x = s.pointing.scale_y = 120.0;
        const SkyFitSolution t = FlipRoll(s, fitting, 480.0, 270.0);
        EXPECT_NEAR(t.pointing.roll_rad, f.flipped, 1e-12) << f.roll;
        EXPECT_EQ(t.pointing.pos_angle_ref_rad, t.pointing.roll_rad);
        // Pixels per degree follow from the scale: 3600 / 120 = 30.
        EXPECT_DOUBLE_EQ(t.pointing.f_scale_px_per_deg, 30.0);
    }

    struct Radius {
        double scale;
        double radius_rad;
    };
    // Half the diagonal, 1101.5 px at 100 arcseconds, is 0.534 rad; times 1.15 that is 0.6141.
    // Results are held between 5 and 179 degrees: scale 1 would give 0.35 degrees and is raised,
    // 1e5 is cut. A negative or NaN scale gives the 5 degree minimum.
    const Radius radii[] = {{100.0, 0.6141},
                            {1.0, 0.087266462599716474},
                            {1e5, 3.12413936106985},
                            {-5.0, 0.087266462599716474},
                            {std::nan(""), 0.087266462599716474}};
    for (const Radius& r : radii) EXPECT_NEAR(RefineCatalogRadius(1920, 1080, r.scale), r.radius_rad, 1e-4) << r.scale;
}

TEST_F(SolvedCropEvaluation, TooFewAnchorsIsRecordedNotAccepted) {
    Build(Nudged(Field(true, 6.0f).solution));
    // Three correspondences remain, each still giving an anchor at SNR 3.5, hence anchors=3 in the
    // status. The lower SNR keeps pool stars from filling the list up.
    match.nfield = 3;
    for (StarObservation& o : scene.observations) o.snr = 3.5;  // too faint for the fallback
    EvaluateSolvedCrop(run, crop);
    EXPECT_FALSE(run.accepted);
    // The failed crop is still stored as the best result so far, so that its reason can be
    // reported.
    EXPECT_EQ(run.best.outcome, 1);
    EXPECT_EQ(run.best.model, "blind");
    EXPECT_FALSE(run.best.has_solution);
    EXPECT_EQ(run.best.detail, "blind solve 成功，但 anchor 过少");
    EXPECT_EQ(
        run.best.status,
        "Auto Solve failed: no stable anchor fit | crop=0.5 anchors=3 model=blind | blind solve 成功，但 anchor 过少");
}

// The chance pointing as a solved crop of the random frame: its anchors pass
// stage 1, yet a candidate whose refinement finds only chance pairs is no
// pointing either; it is recorded as a bare blind solution and not accepted.
TEST_F(SolvedCropEvaluation, ChancePairsLeaveOnlyTheBlindSolution) {
    const SkyFitSolution blind = ChancePointing();
    // Build comes first, because the lines below replace parts of what it sets up: image, pool,
    // crop and match.
    Build(blind);
    image = star_field::NoSkyFrame();
    const std::vector<StarObservation> pool = ExtractStars(image).stars;
    // The run keeps just the address, so this local pool must live until the evaluation is over.
    run.pool = &pool;
    run.mag_limit = 6.5f;
    // The correspondences over the whole frame: spots lying within 10 px of
    // where the blind pointing puts a catalogue star.
    crop.rect = {0, 0, 1920, 1080};
    crop.size = 1.0;
    const std::vector<CatalogStar> stars =
        SelectCatalogStars(GetBrightStarCatalog(), blind.pointing.ra0_rad, blind.pointing.dec0_rad, 0.6, 6.5f);
    // The lists Build filled from the real field must go, or its stars would mix with the random
    // spots.
    crop.stars.clear();
    theta.clear();
    radec.clear();
    for (const ProjectedStar& p : ProjectCatalogStars(stars, blind, {}, 1920, 1080, 960.0, 540.0)) {
        // Returns -1 when no spot lies within 10 px; that catalogue star then gets no
        // correspondence.
        const std::int32_t i = FindNearestObservation(pool, p.x, p.y, 10.0);
        if (i < 0) continue;
        // The crop starts at (0, 0), so frame and crop coordinates are the same and no offset is
        // taken off.
        crop.stars.push_back({pool[i].x, pool[i].y});
        theta.push_back(static_cast<int>(theta.size()));
        radec.push_back(stars[p.catalog_index].ra_rad / kDeg);
        radec.push_back(stars[p.catalog_index].dec_rad / kDeg);
    }
    // The vectors were refilled and may have moved or changed length, so the pointers and the
    // count are set once more.
    match.theta = theta.data();
    match.nfield = static_cast<int>(theta.size());
    match.refradec = radec.data();

    LogCapture log;
    EvaluateSolvedCrop(run, crop);
    // Shows that the candidate got through stage 1, so the rejection below comes from the
    // refinement and not from an earlier step.
    ASSERT_NE(log.Text().find("Stage1 OK"), std::string::npos) << log.Text();
    EXPECT_FALSE(run.accepted);
    const AutoSolveResult& r = run.best;
    EXPECT_EQ(r.outcome, 1);
    EXPECT_FALSE(r.has_solution);
    EXPECT_EQ(r.model, "blind");
    EXPECT_EQ(r.detail, "refine: matches no better than chance");
    // Compared for exact equality: the stored solution is the blind one itself, not a stage-1 or
    // refined version of it.
    EXPECT_EQ(r.solution.pointing.ra0_rad, blind.pointing.ra0_rad);
    EXPECT_TRUE(r.matches.empty());
    // rfind with position 0 tests for a prefix; the number of anchors that follows is left open.
    EXPECT_EQ(r.status.rfind("Auto Solve failed: no stable anchor fit | crop=1 anchors=", 0), 0u) << r.status;
}

}  // namespace
