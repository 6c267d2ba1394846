// The per-event solve on synthetic star fields: real star extraction, the
// test solver through the real plug-in manager.
#include "recalibration/event_calibration_solve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "recalibration/event_recalibration_task.h"
#include "recalibration/guarded_solve.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/event_scene.h"
#include "tests/support/star_field.h"

namespace {

using namespace event_scene;

constexpr double kDeg = std::numbers::pi / 180.0;
constexpr double kArcsec = kDeg / 3600.0;

// Great-circle distance by the law of cosines. Rounding can push the cosine of two equal
// directions just above 1, where acos gives NaN, hence the upper clamp. Near zero the result is
// coarse by about 1.5e-8 rad, or 0.003 arcsec, far below the 5 arcsec tolerance used here.
double AngularDistance(double ra1, double dec1, double ra2, double dec2) {
    const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    return std::acos(std::min(1.0, c));
}

// Plug-ins, scenes and the base calibration are built once for the suite and shared, so tests must
// not change them: whoever needs another base copies it first. The solver backend, in contrast, is
// new for each test.
class EventSolve : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        manager = new PluginManager();
        manager->LoadDirectory(SfsolveFixtureDir());
        minor1 = new PluginManager();
        minor1->LoadDirectory(SfsolveFixtureMinor1Dir());
        unchanged = new Scene(MakeScene(0.0, 0.0));
        turned = new Scene(MakeScene(0.25, 0.2));
        base = new CalibrationSnapshot();
        base->camera_id = 1;
        base->calibration_id = 7;
        base->width = 1920;
        base->height = 1080;
        base->root_fingerprint = "0123456789abcdef";
        // The base is derived from the unchanged scene's truth. Against that scene a solve has
        // nothing to gain, and against the turned one the turn is what it has to find.
        EXPECT_TRUE(StoredEarlier(unchanged->truth, 3.0, {}, base->solution));
    }
    static void TearDownTestSuite() {
        // GoogleTest destroys each test object, and its backend with it, before this runs, so no
        // fixture solver outlives the manager it was created from.
        delete manager;
        delete minor1;
        delete unchanged;
        delete turned;
        delete base;
    }
    void SetUp() override { ASSERT_TRUE(Load(backend, *manager, "")); }

    // The order matters: the entry is checked before it is dereferenced, and the backend is
    // created before it is configured. Any failure gives false.
    static bool Load(SkyFitSolverBackend& b, PluginManager& m, const std::string& options) {
        const SkyFitSolverPluginEntry* entry = FindPluginEntry(m.skyfit_solver, "DEFAULT");
        return entry != nullptr && b.Create(*entry) && b.Configure(options);
    }
    // Runs the solve with the fixture's own backend and the scene's event time and station,
    // leaving scene, base and limits to vary.
    EventSolveResult Solve(const Scene& scene, const CalibrationSnapshot& snapshot,
                           const EventRecalibrationConfig& config = {}) {
        return SolveEventCalibration(scene.analysis, snapshot, kEventTime, Station(), config, GetBrightStarCatalog(),
                                     backend);
    }

    static PluginManager* manager;
    static PluginManager* minor1;
    static Scene* unchanged;
    static Scene* turned;
    static CalibrationSnapshot* base;
    SkyFitSolverBackend backend;
};

PluginManager* EventSolve::manager = nullptr;
PluginManager* EventSolve::minor1 = nullptr;
Scene* EventSolve::unchanged = nullptr;
Scene* EventSolve::turned = nullptr;
CalibrationSnapshot* EventSolve::base = nullptr;

TEST_F(EventSolve, UnchangedMountGainsNothing) {
    ASSERT_TRUE(unchanged->analysis.accepted) << unchanged->analysis.reason;
    const EventSolveResult r = Solve(*unchanged, *base);
    // The solve runs to its end and is refused only for lack of improvement, which is why the
    // figures, matches and residuals below are still filled.
    EXPECT_EQ(r.reason, 19);
    EXPECT_FALSE(r.accepted);
    EXPECT_LT(r.figures.base_validation_rms_px, 1.0);
    EXPECT_LT(r.figures.validation_rms_px, 1.0);
    EXPECT_LT(r.figures.center_shift_px, 0.5);
    EXPECT_LT(r.figures.edge_shift_px, 0.5);
    EXPECT_FALSE(r.matches.empty());
    EXPECT_EQ(r.residuals.size(), r.matches.size());
}

TEST_F(EventSolve, TurnedMountIsAcceptedWithTheNewAxis) {
    ASSERT_TRUE(turned->analysis.accepted) << turned->analysis.reason;
    const EventSolveResult r = Solve(*turned, *base);
    ASSERT_TRUE(r.accepted) << RecalibrationReasonName(r.reason);
    // The true axis at the event time, in stored form.
    const ProjectionContext at_event = ContextAt(kEventTime);
    // Starting from a copy of the truth keeps its other terms; the rotation then overwrites the
    // pointing and adapts the distortion. 960 and 540 are the centre of the 1920x1080 frame.
    SkyFitSolution carried = turned->truth;
    RotatePointingToTime(turned->truth.pointing, at_event, 960.0, 540.0, carried.pointing, &carried.distortion);
    SkyFitSolution expected;
    // The solve returns the stored form, so the truth goes through the same conversion before the
    // two are compared field by field.
    ASSERT_TRUE(MakeStoredEventSolution(carried, at_event, 960.0, 540.0, expected));
    const SkyFitPointing& got = r.solution.pointing;
    const SkyFitPointing& want = expected.pointing;
    EXPECT_LT(AngularDistance(got.ra0_rad, got.dec0_rad, want.ra0_rad, want.dec0_rad), 5.0 * kArcsec);
    // The remainder folds the difference into -pi to pi: rolls of 3.14 and -3.14 differ by 6.28,
    // which becomes about -0.003 and not a full turn.
    EXPECT_LT(std::fabs(std::remainder(got.roll_rad - want.roll_rad, 2 * std::numbers::pi)), 20.0 * kArcsec);
    EXPECT_EQ(got.ref_time_unix, kEventTime);
    // The solve stamps its result with the event time, so the base copy gets the same stamp; the
    // remaining fixed terms must then agree.
    SkyFitSolution fixed = base->solution;
    fixed.pointing.ref_time_unix = kEventTime;
    EXPECT_TRUE(fixed.SameFixedTerms(r.solution));
    EXPECT_TRUE(r.solution.converged);
    EXPECT_EQ(r.solution.inliers, r.figures.inlier_count);
    EXPECT_EQ(r.solution.total, r.figures.match_count);
    EXPECT_TRUE(ValidateSolveFigures(r.figures));
    EXPECT_GE(r.figures.grid_cell_count, 4);
    EXPECT_EQ(r.validation_flags.size(), r.matches.size());
    for (const StarObservation& s : r.observations) {
        // No observation may come from the bottom-left block or from around the meteor streak. The
        // streak's box is widened by 12 px, so x from 1186 to 1515 and y from 286 to 465 must hold
        // no star.
        EXPECT_FALSE(s.x < 250 + 2 && s.y >= 800 - 2) << s.x << "," << s.y;
        EXPECT_FALSE(s.x > 1198 - 12 && s.x < 1503 + 12 && s.y > 298 - 12 && s.y < 453 + 12);
    }
    // Strictly rising pairs of catalogue and observation id show that the matches are sorted and
    // that no pair occurs twice.
    for (std::size_t i = 1; i < r.matches.size(); ++i) {
        EXPECT_LT(std::make_pair(r.matches[i - 1].cat_id, r.matches[i - 1].obs_id),
                  std::make_pair(r.matches[i].cat_id, r.matches[i].obs_id));
    }
}

// A calibration fitted on true places (AutoSolve's) is solved, stored and
// judged on true places throughout: the unchanged sky only fails to improve,
// the turned one qualifies and keeps the flag.
TEST_F(EventSolve, TruePlaceBaseIsSolvedWithoutRefraction) {
    Frame true_places;
    true_places.refraction = false;
    // A copy, because the shared base is stored with refraction on and other tests rely on it.
    CalibrationSnapshot true_base = *base;
    const Scene still = MakeScene(0.0, 0.0, true_places);
    const Scene moved = MakeScene(0.25, 0.2, true_places);
    ASSERT_TRUE(StoredEarlier(still.truth, 3.0, true_places, true_base.solution));
    // Without this the cases below could pass while exercising the refracted path.
    ASSERT_FALSE(true_base.solution.pointing.refraction);
    const struct {
        const char* name;
        const Scene& scene;
        bool accepted;
        int reason;
    } cases[] = {{"sky unchanged", still, false, 19}, {"turned a few pixels", moved, true, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(c.scene.analysis.accepted) << c.name;
        const EventSolveResult r = Solve(c.scene, true_base);
        EXPECT_EQ(r.accepted, c.accepted) << c.name << " " << RecalibrationReasonName(r.reason);
        EXPECT_EQ(r.reason, c.reason) << c.name << " " << RecalibrationReasonName(r.reason);
        EXPECT_LT(r.figures.validation_rms_px, 1.0) << c.name;
        // Checked for the refused case as well: the flag follows the base, not the verdict.
        EXPECT_FALSE(r.solution.pointing.refraction) << c.name;
    }
}

// Cameras calibrated on true places at the moment of their event, at an
// equatorial station, as the station test sets them up. The first refit drops
// the few blended or mismatched stars; after that, sound matches a fifth of a
// pixel off are no outliers, and the refit settles instead of peeling one more
// every fit until it gives up with an invariant violation.
TEST_F(EventSolve, RobustRefitSettlesOnceTheOutliersAreGone) {
    Frame true_places;
    true_places.refraction = false;
    const struct {
        double lon_deg;
        double turn_deg;
        int reason;
    } cases[] = {{-30.0, 0.0, 19}, {-60.0, 1.0 / 3.0, 0}, {30.0, 1.0 / 3.0, 0}};
    for (const auto& c : cases) {
        StationCfg station;
        station.latitude = 0.0f;
        station.longitude = static_cast<float>(c.lon_deg);
        const ProjectionContext sky = SiteContext(0.0, station.longitude, kEventTime, false);
        // Scene and calibration come from the same function, so the turn in azimuth is the only
        // difference between them. With turn 0 the solve must find no gain (19); with a third of a
        // degree it must be accepted (0).
        const auto aim = [&](double az_deg) {
            SkyFitSolution s = star_field::AimedCamera(sky, 50.0, az_deg, kEventTime, 1920, 1080);
            s.pointing.refraction = false;
            return s;
        };
        const Scene scene = DrawScene(aim(120.0 + c.turn_deg), sky, kEventTime, true_places);
        ASSERT_TRUE(scene.analysis.accepted) << c.lon_deg;
        // Size and fingerprint are kept from the shared base, since the solve refuses a
        // calibration without them; only the solution is replaced.
        CalibrationSnapshot calibrated = *base;
        calibrated.solution = aim(120.0);
        const EventSolveResult r =
            SolveEventCalibration(scene.analysis, calibrated, kEventTime, station, {}, GetBrightStarCatalog(), backend);
        EXPECT_EQ(r.reason, c.reason) << "longitude " << c.lon_deg << ", turned " << c.turn_deg
                                      << " deg: " << RecalibrationReasonName(r.reason);
    }
}

// The turned scene with the shared base is accepted when nothing is altered, so each code below is
// caused by the one input its case changes.
TEST_F(EventSolve, EachReasonFromOneChangedInput) {
    struct Case {
        const char* name;
        RecalibrationReason reason;
        // The fixture is passed in so that table entries can reach its Solve and backend.
        std::function<EventSolveResult(EventSolve&)> run;
    };
    // The change is captured by value because the helper has returned long before the case runs.
    // It is applied to a copy of the shared base.
    auto with_base = [](std::function<void(CalibrationSnapshot&)> change) {
        return [change](EventSolve& t) {
            CalibrationSnapshot b = *base;
            change(b);
            return t.Solve(*turned, b);
        };
    };
    // Starts from the default limits and tightens one: 100000 inliers cannot be reached, and the
    // turn moves the image by far more than 0.01 px.
    auto with_config = [](std::function<void(EventRecalibrationConfig&)> change) {
        return [change](EventSolve& t) {
            EventRecalibrationConfig c;
            change(c);
            return t.Solve(*turned, *base, c);
        };
    };
    // These cases use a backend of their own, so a configured failure cannot leak into the next
    // case.
    auto with_options = [](std::string options) {
        return [options](EventSolve&) {
            SkyFitSolverBackend b;
            EXPECT_TRUE(Load(b, *manager, options));
            return SolveEventCalibration(turned->analysis, *base, kEventTime, Station(), {}, GetBrightStarCatalog(), b);
        };
    };
    // A solver's error text counts as an invariant violation (16) only when it matches exactly;
    // with a trailing "!" it is an ordinary failure (15). Answers that arrive but contradict
    // themselves, such as a wrong count, a NaN or a negative radial error, are 16 too.
    const Case cases[] = {
        {"no fingerprint", 1, with_base([](CalibrationSnapshot& b) { b.root_fingerprint.clear(); })},
        {"base unconverged", 1, with_base([](CalibrationSnapshot& b) { b.solution.converged = false; })},
        {"base width 0", 2, with_base([](CalibrationSnapshot& b) { b.width = 0; })},
        {"base of another size", 2, with_base([](CalibrationSnapshot& b) { b.height = 1079; })},
        {"solver without fixed scale", 3,
         [](EventSolve&) {
             // This plug-in comes from the second manager and loads and configures without error,
             // so the refusal comes from the solve and not from setting it up.
             SkyFitSolverBackend b;
             EXPECT_TRUE(Load(b, *minor1, "{}"));
             return SolveEventCalibration(turned->analysis, *base, kEventTime, Station(), {}, GetBrightStarCatalog(),
                                          b);
         }},
        {"empty catalogue", 5,
         [](EventSolve& t) {
             // An empty view replaces the star catalogue, while backend and base stay the good
             // ones.
             return SolveEventCalibration(turned->analysis, *base, kEventTime, Station(), {}, CatalogView{}, t.backend);
         }},
        {"event time 0", 16,
         [](EventSolve& t) {
             // Zero is not accepted as an event time, although as Unix seconds it would be a valid
             // moment.
             return SolveEventCalibration(turned->analysis, *base, 0.0, Station(), {}, GetBrightStarCatalog(),
                                          t.backend);
         }},
        {"solver failed", 15, with_options(R"({"fail":"no stars today"})")},
        {"invariant text with suffix", 15, with_options(R"({"fail":"solver_invariant_violation!"})")},
        {"invariant text", 16, with_options(R"({"fail":"solver_invariant_violation"})")},
        {"fit changes scale", 16, with_options(R"({"fixed_scale_x":0.5})")},
        {"fit unconverged", 16, with_options(R"({"fixed_unconverged":true})")},
        {"residual call fails", 15, with_options(R"({"residual_fail":"no residuals today"})")},
        {"residual call marked inconsistent", 16, with_options(R"({"residual_fail":"solver_invariant_violation"})")},
        {"one residual short", 16, with_options(R"({"residual_count_delta":-1})")},
        {"count beyond the buffer", 16, with_options(R"({"residual_count_delta":1})")},
        {"NaN residual", 16, with_options(R"({"residual_override":[null,0,0,0]})")},
        {"negative radial error", 16, with_options(R"({"residual_override":[-3,-4,-5,1]})")},
        {"radial error off its components", 16, with_options(R"({"residual_override":[3,4,5.00001,1]})")},
        {"too few inliers", 17, with_config([](EventRecalibrationConfig& c) { c.min_inliers = 100000; })},
        {"centre shift", 20, with_config([](EventRecalibrationConfig& c) { c.max_center_shift_px = 0.01; })},
        {"edge shift", 21, with_config([](EventRecalibrationConfig& c) { c.max_edge_shift_px = 0.01; })},
    };
    for (const Case& c : cases) {
        const EventSolveResult r = c.run(*this);
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_FALSE(r.accepted) << c.name;
        // The extracted stars are handed back even when the solve refuses before any matching, as
        // with a missing fingerprint.
        EXPECT_EQ(r.observations.size(), turned->analysis.stars.size()) << c.name;
    }
}

TEST_F(EventSolve, ResidualChecksRefuseInconsistentAnswers) {
    // One genuine solve supplies observations, matches and solution for all cases, so only the
    // plug-in's residual answer varies.
    const EventSolveResult solved = Solve(*turned, *base);
    ASSERT_TRUE(solved.accepted) << solved.reason;
    ASSERT_FALSE(solved.matches.empty());
    const ProjectionContext context = ContextAt(kEventTime);
    // The radial error must equal the length of its components within a tolerance that grows with
    // their size. For 3e9 and 4e9 an error of 1 in 5e9 passes, while for 3 and 4 an error of
    // 0.00001 in 5 does not. Near zero the floor applies, so 2e-9 against a length of 0 is
    // refused.
    struct Case {
        const char* options;
        int code;
    } cases[] = {
        {"{}", 0},
        {R"({"residual_override":[3,4,5,1]})", 0},
        {R"({"residual_override":[0,0,0,0]})", 0},  // the tolerance floor is 1e-9
        {R"({"residual_override":[3e9,4e9,5.000000001e9,1]})", 0},
        {R"({"residual_override":[3,4,5.00001,1]})", 16},
        {R"({"residual_override":[0,0,2e-9,0]})", 16},
        {R"({"residual_override":[-3,-4,-5,1]})", 16},
        {R"({"residual_override":[null,0,0,0]})", 16},
        {R"({"residual_override":[0,null,0,0]})", 16},
        {R"({"residual_override":[0,0,null,0]})", 16},
        {R"({"residual_override":[3,4,5,null]})", 16},
        {R"({"residual_count_delta":-1})", 16},
        {R"({"residual_count_delta":1})", 16},
        {R"({"residual_fail":"solver_invariant_violation"})", 16},
        {R"({"residual_fail":"solver_invariant_violation "})", 15},
        {R"({"residual_fail":"busy"})", 15},
    };
    for (const Case& c : cases) {
        SkyFitSolverBackend b;
        ASSERT_TRUE(Load(b, *manager, c.options)) << c.options;
        std::vector<StarResidual> residuals;
        EXPECT_EQ(ComputeCheckedResiduals(b, solved.observations, solved.catalog_stars, solved.matches, solved.solution,
                                          960.0, 540.0, context, residuals),
                  c.code)
            << c.options;
        // The size is promised for success only.
        if (c.code == 0) {
            EXPECT_EQ(residuals.size(), solved.matches.size()) << c.options;
        }
    }
    // The vector starts with a stale entry to show that a call without matches succeeds and also
    // clears the output.
    std::vector<StarResidual> none{{1.0, 1.0, 1.0, 1.0}};
    EXPECT_EQ(ComputeCheckedResiduals(backend, solved.observations, solved.catalog_stars, {}, solved.solution, 960.0,
                                      540.0, context, none),
              0);
    EXPECT_TRUE(none.empty());
}

TEST_F(EventSolve, RefusedAnalysisPassesItsReasonThrough) {
    EventFrameAnalysis refused;
    // The analysis is left unaccepted, so its reason, here 7, must come out of the solve
    // unchanged.
    refused.reason = 7;
    EXPECT_EQ(SolveEventCalibration(refused, *base, kEventTime, Station(), {}, GetBrightStarCatalog(), backend).reason,
              7);
    // Unaccepted without a reason is contradictory. Passing the 0 on would look like success, so
    // the solve reports 11 instead.
    refused.reason = 0;
    EXPECT_EQ(SolveEventCalibration(refused, *base, kEventTime, Station(), {}, GetBrightStarCatalog(), backend).reason,
              11);
}

TEST_F(EventSolve, DefaultProcessTaskRefusesAMaskOfAnotherSizeAndStillSolves) {
    EventRecalibrationTask task;
    const EventRecalibrationRequest& source = turned->task->request;
    task.request.event_time = source.event_time;
    task.request.gray = Image(1920, 1080, ImageFormatGray8);
    // Copying row by row through Row assumes nothing about how rows are spaced in memory.
    for (std::uint64_t i = 0; i < 1080; ++i) std::copy_n(source.gray.Row(i), 1920, task.request.gray.Row(i));
    // The mask is half the frame's width and height, which is the mismatch under test.
    task.request.mask = Image(960, 540, ImageFormatGray8);
    for (std::uint64_t i = 0; i < 540; ++i) std::fill_n(task.request.mask.Row(i), 960, std::uint8_t{255});
    int catalog_calls = 0;
    // The hook fetches the catalogue through this callback, and the counter shows how often.
    const EventProcessHook hook = MakeDefaultProcessTask([&] {
        ++catalog_calls;
        return GetBrightStarCatalog();
    });
    const EventRecalibrationProcessResult r = hook(task, *base, Station(), {}, backend);
    EXPECT_EQ(r.analysis.reason, 7);
    EXPECT_EQ(r.solve.reason, 7);
    // The catalogue was fetched once although the analysis had already refused the frame: the
    // solve is still called, and it passes reason 7 on.
    EXPECT_EQ(catalog_calls, 1);

    task.request.mask = Image();  // no pixel data: analysed without a mask
    const EventRecalibrationProcessResult unmasked = hook(task, *base, Station(), {}, backend);
    // Only the absence of the size refusal is claimed; whether this task then qualifies is left
    // open.
    EXPECT_NE(unmasked.analysis.reason, 7);
}

// Fits on apparent places (refraction on) and on true places (off) alike.
TEST(MakeStoredEventSolution, ReproducesFitsOverSitesTimesAndTheMeridian) {
    for (bool refraction : {true, false}) {
        int failures = 0;
        // Eight latitudes, 24 hours and three azimuths make 576 fits for each refraction setting.
        // Azimuths 0 and 180 put the axis on the meridian.
        for (double lat = -60.0; lat <= 80.0; lat += 20.0) {
            for (int hour = 0; hour < 24; ++hour) {
                for (double az : {0.0, 180.0, 77.0}) {
                    ProjectionContext c;
                    c.lat_rad = lat * kDeg;
                    c.lon_rad = 116.0 * kDeg;
                    c.jd = UnixToJulianDate(kEventTime + hour * 3600.0);
                    c.refraction = refraction;
                    // The aim only supplies the remaining terms; its direction is overwritten just
                    // below with one computed for this site and hour.
                    SkyFitSolution fit = StoredAim(45.0, 0.0, 0.1, kEventTime + hour * 3600.0);
                    fit.pointing.refraction = refraction;
                    HorizontalToJ2000(c.jd, c.lat_rad, c.lon_rad, false, 45.0 * kDeg, az * kDeg, fit.pointing.ra0_rad,
                                      fit.pointing.dec0_rad);
                    // The fit must hold the kind of place its flag announces, so the true
                    // direction is shifted to the apparent one only when refraction is on.
                    if (refraction)
                        RefractJ2000(c.jd, c.lat_rad, c.lon_rad, fit.pointing.ra0_rad, fit.pointing.dec0_rad);
                    SkyFitSolution stored;
                    // Failures are counted, not asserted one by one, so a broken conversion gives
                    // one message per setting.
                    if (!MakeStoredEventSolution(fit, c, 960.0, 540.0, stored)) ++failures;
                }
            }
        }
        EXPECT_EQ(failures, 0) << "refraction " << refraction;
    }

    ProjectionContext c;
    c.lat_rad = 45.0 * kDeg;
    c.lon_rad = 10.0 * kDeg;
    c.jd = UnixToJulianDate(kEventTime);
    c.refraction = true;
    SkyFitSolution near_pole = StoredAim(45.0, 0.0, 0.2, kEventTime);
    near_pole.pointing.ra0_rad = 2.0;
    // Half a degree from the celestial pole, where right ascension changes quickly for a small
    // move of the axis. The conversion must still succeed there.
    near_pole.pointing.dec0_rad = 89.5 * kDeg;
    SkyFitSolution stored;
    EXPECT_TRUE(MakeStoredEventSolution(near_pole, c, 960.0, 540.0, stored));
    // Scale and reference time must pass through exactly, hence equality without a tolerance.
    EXPECT_EQ(stored.pointing.scale_x, near_pole.pointing.scale_x);
    EXPECT_EQ(stored.pointing.ref_time_unix, near_pole.pointing.ref_time_unix);
}

}  // namespace
