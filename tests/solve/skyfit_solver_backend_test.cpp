/*
 * Tests the host side of the solver interface without a real plug-in. FakeEntry supplies a table
 * of plain functions that take their answers from one global script and note in it what they were
 * given. A test sets the script, calls the backend, then checks the result, the error text and the
 * notes. The backend has to be created and then configured before it will solve. Much of what is
 * checked is that a refused or failed call leaves the caller's solution as it was.
 */
#include "solve/skyfit_solver_backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "solve/solver_records.h"

namespace {

// A solver table of plain functions over one shared script, reset per test.
struct Script {
    // The status of create and the context it hands out are set separately, because the host has
    // to cope with success without a context and with failure that still leaves one.
    PluginStatus create_status = PLUGIN_OK;
    bool create_gives_null = false;
    const char* error_text = "";  // null: get_last_error returns null
    // Contexts are noted as raw pointers, so a test can tell a question about the null context
    // from one about a live context.
    std::vector<void*> error_asked_for;
    std::vector<void*> destroyed;
    PluginStatus configure_status = PLUGIN_OK;
    std::vector<std::string> configured_with;
    bool configure_got_null = false;
    // Shared by the solve calls, the residuals and the photometry.
    PluginStatus solve_status = PLUGIN_OK;
    std::function<void(SfsolveSolution&)> edit;  // what a solve writes
    // What a solve received. The arrays are copied because the host's pointers are only sure to be
    // valid during the call, and the solution is the one passed in, before edit changes it.
    struct Call {
        std::string slot;
        std::vector<SfsolveObservation> observations;
        bool null_arrays = false;
        SfsolveSolution solution;
    };
    std::vector<Call> calls;
    int fail_on_call = -1;             // index into calls that fails
    std::int32_t residual_count = -1;  // -1: one per match
    // The start value is one no call would pass, so a capacity of 0 can be told from a call that
    // never came.
    std::int32_t capacity_seen = -2;
    std::function<void(SfsolveObservation*, std::int32_t)> photometry_edit;
    std::vector<std::string> refraction_seen;  // "<slot> <flag>" per measuring call
};
Script script;
// Only its address matters: it serves as the context handle.
int context_token;

// The context is written whatever the status, as a plug-in that fails halfway might do.
PluginStatus Create(void** ctx) {
    *ctx = script.create_gives_null ? nullptr : &context_token;
    return script.create_status;
}
void Destroy(void* ctx) {
    script.destroyed.push_back(ctx);
}
const char* LastError(void* ctx) {
    script.error_asked_for.push_back(ctx);
    return script.error_text;
}
// Null and empty options are kept apart: null is refused and noted, while an empty string is
// recorded like other text.
PluginStatus Configure(void*, const char* options) {
    if (!options) {
        script.configure_got_null = true;
        return PLUGIN_INVALID_ARGUMENT;
    }
    script.configured_with.push_back(options);
    return script.configure_status;
}
// The three astrometric solves end here. The call is noted before a failure is considered, so
// failed calls count too. On success edit plays the part of the fit by changing the solution in
// place.
PluginStatus Record(const char* slot, const SfsolveObservation* obs, std::int32_t n, const void* stars,
                    const void* matches, SfsolveSolution* solution) {
    Script::Call call;
    call.slot = slot;
    // With a null pointer and a count of 0 this is an empty range.
    call.observations.assign(obs, obs + n);
    call.null_arrays = obs == nullptr && stars == nullptr && matches == nullptr;
    call.solution = *solution;
    script.calls.push_back(call);
    // The index of the call just noted. With fail_on_call at 2 the third call fails, and the
    // default of -1 matches none.
    if (static_cast<int>(script.calls.size()) - 1 == script.fail_on_call) return PLUGIN_FAILED;
    if (script.solve_status != PLUGIN_OK) return script.solve_status;
    if (script.edit) script.edit(*solution);
    return PLUGIN_OK;
}
PluginStatus SolvePointing(void*, const SfsolveObservation* obs, std::int32_t n, const SfsolveCatalogStar* stars,
                           std::int32_t, const SfsolveMatch* matches, std::int32_t, double, double,
                           const SfsolveProjectionContext*, SfsolveSolution* solution) {
    return Record("pointing", obs, n, stars, matches, solution);
}
PluginStatus SolveDistortion(void*, const SfsolveObservation* obs, std::int32_t n, const SfsolveCatalogStar* stars,
                             std::int32_t, const SfsolveMatch* matches, std::int32_t, double, double,
                             const SfsolveProjectionContext*, SfsolveSolution* solution) {
    return Record("distortion", obs, n, stars, matches, solution);
}
PluginStatus SolveFixed(void*, const SfsolveObservation* obs, std::int32_t n, const SfsolveCatalogStar* stars,
                        std::int32_t, const SfsolveMatch* matches, std::int32_t, double, double,
                        const SfsolveProjectionContext*, SfsolveSolution* solution) {
    return Record("fixed", obs, n, stars, matches, solution);
}
PluginStatus Residuals(void*, const SfsolveObservation*, std::int32_t, const SfsolveCatalogStar*, std::int32_t,
                       const SfsolveMatch*, std::int32_t match_count, const SfsolveSolution*, double, double,
                       const SfsolveProjectionContext* proj, StarResidual* out, std::int32_t capacity,
                       std::int32_t* count) {
    script.capacity_seen = capacity;
    script.refraction_seen.push_back("residuals " + std::to_string(proj->refraction));
    if (script.solve_status != PLUGIN_OK) return script.solve_status;
    const std::int32_t n = script.residual_count < 0 ? match_count : script.residual_count;
    // Writing stops at the capacity but the full count is still reported. A scripted count of 3
    // with room for 2 writes two entries and claims three, which the host has to notice.
    for (std::int32_t i = 0; i < std::min(n, capacity); ++i) out[i] = StarResidual{i + 0.5, -i - 0.25, 1.0, 2.0};
    *count = n;
    return PLUGIN_OK;
}
// Photometry goes round Record, so it leaves nothing in the list of calls, only in
// refraction_seen.
PluginStatus Photometry(void*, const SfsolveCatalogStar*, std::int32_t, const SfsolveMatch*, std::int32_t, double,
                        double, SfsolveObservation* obs, std::int32_t n, SfsolveSolution* solution,
                        const SfsolveProjectionContext* proj) {
    script.refraction_seen.push_back("photometry " + std::to_string(proj->refraction));
    if (script.solve_status != PLUGIN_OK) return script.solve_status;
    if (script.photometry_edit) script.photometry_edit(obs, n);
    if (script.edit) script.edit(*solution);
    return PLUGIN_OK;
}

// A complete table of minor version 2 with its true size. Tests that need a lesser one change the
// copy they get.
SkyFitSolverPluginEntry FakeEntry() {
    SkyFitSolverPluginEntry e;
    e.type = "FAKE";
    SkyFitSolverPluginApi& t = e.table;
    t.struct_size = sizeof(SkyFitSolverPluginApi);
    t.api_minor = 2;
    t.create = Create;
    t.destroy = Destroy;
    t.get_last_error = LastError;
    t.configure = Configure;
    t.solve_pointing = SolvePointing;
    t.solve_distortion = SolveDistortion;
    t.compute_residuals = Residuals;
    t.solve_photometry = Photometry;
    t.solve_pointing_fixed_scale = SolveFixed;
    return e;
}

StarObservation Obs(int id, double x, double y) {
    StarObservation o;
    o.id = id;
    o.x = x;
    o.y = y;
    return o;
}

SkyFitSolution Start() {
    SkyFitSolution s;
    s.pointing.ra0_rad = 1.0;
    s.pointing.dec0_rad = 0.5;
    s.pointing.roll_rad = 0.2;
    s.pointing.scale_x = 120.0;
    s.pointing.scale_y = 120.0;
    s.pointing.pos_angle_ref_rad = 0.2;
    return s;
}

const std::vector<CatalogStar> kStars(2);
const std::vector<StarMatch> kMatches = {StarMatch{1, 0, 1.0, 0, 0}, StarMatch{2, 0, 1.0, 0, 0}};
// The ids 1 and 2 tie these to the two matches. Around the centre (320, 240) used in this file,
// the second lies at (-20, 10).
const std::vector<StarObservation> kObs = {Obs(1, 100, 50), Obs(2, 300, 250)};

class Backend : public ::testing::Test {
protected:
    // The script is global, so notes and settings from the test before would otherwise carry over,
    // including the destroy call of its backend.
    void SetUp() override { script = Script{}; }
    void Ready() {
        ASSERT_TRUE(backend.Create(FakeEntry()));
        ASSERT_TRUE(backend.Configure("{}"));
    }
    // Runs the named operation with the standard inputs.
    bool Run(const std::string& op, SkyFitSolution& s) {
        // Photometry rewrites its observations, so every run gets its own copy. A test that wants
        // to see the rewritten values calls the backend directly.
        std::vector<StarObservation> obs = kObs;
        std::vector<StarResidual> res;
        if (op == "pointing") return backend.SolvePointing(obs, kStars, kMatches, 320, 240, s, {});
        if (op == "distortion") return backend.SolveDistortion(obs, kStars, kMatches, 320, 240, s, {});
        if (op == "fixed") return backend.SolveFixedScalePointing(obs, kStars, kMatches, 320, 240, s, {});
        if (op == "residuals") return backend.ComputeResiduals(obs, kStars, kMatches, s, 320, 240, res, {});
        if (op == "photometry") return backend.SolvePhotometry(kStars, kMatches, 320, 240, obs, s, {});
        if (op == "iterative") return backend.SolveIterative(obs, kStars, kMatches, 320, 240, s, {});
        return false;
    }
    SkyFitSolverBackend backend;
};

TEST_F(Backend, LifecycleTexts) {
    // Without destroy a context could never be given back, so the table is refused.
    SkyFitSolverPluginEntry no_destroy = FakeEntry();
    no_destroy.table.destroy = nullptr;
    EXPECT_FALSE(backend.Create(no_destroy));
    EXPECT_EQ(backend.last_error, "SkyFit solver plugin table is missing lifecycle functions");

    // create gives 0 but no context: the plug-in's text for a null context, or the fallback.
    script.create_gives_null = true;
    script.error_text = "no licence";
    EXPECT_FALSE(backend.Create(FakeEntry()));
    EXPECT_EQ(backend.last_error, "no licence");
    ASSERT_FALSE(script.error_asked_for.empty());
    EXPECT_EQ(script.error_asked_for.back(), nullptr);
    // There was no context, so destroy must not be called with null.
    EXPECT_TRUE(script.destroyed.empty());
    // A null text and an empty one are treated alike: both give the host's fallback.
    script.error_text = nullptr;
    EXPECT_FALSE(backend.Create(FakeEntry()));
    EXPECT_EQ(backend.last_error, "SkyFit solver context creation failed");
    EXPECT_EQ(backend.context, nullptr);

    // A failing create that still made a context gets it destroyed at once.
    script.create_gives_null = false;
    script.create_status = PLUGIN_FAILED;
    script.error_text = "";
    EXPECT_FALSE(backend.Create(FakeEntry()));
    EXPECT_EQ(backend.last_error, "SkyFit solver context creation failed");
    ASSERT_EQ(script.destroyed.size(), 1u);
    EXPECT_EQ(script.destroyed[0], &context_token);

    // A backend that was never created answers with a text or a plain no and does not call through
    // its empty table.
    SkyFitSolverBackend fresh;
    EXPECT_FALSE(fresh.Configure("{}"));
    EXPECT_EQ(fresh.last_error, "SkyFit solver backend is not configured");
    EXPECT_FALSE(fresh.SupportsFixedScalePointing());
}

TEST_F(Backend, ConfigureFailureThenSuccess) {
    ASSERT_TRUE(backend.Create(FakeEntry()));
    EXPECT_EQ(backend.type_name, "FAKE");
    EXPECT_TRUE(backend.last_error.empty());
    script.configure_status = PLUGIN_FAILED;
    // The error text is still empty here, so the host's own words appear. Once the plug-in has a
    // text, that one is used.
    EXPECT_FALSE(backend.Configure("{\"x\":1}"));
    EXPECT_EQ(backend.last_error, "SkyFit solver configuration failed");
    script.error_text = "bad option x";
    EXPECT_FALSE(backend.Configure("{\"x\":1}"));
    EXPECT_EQ(backend.last_error, "bad option x");
    // After a failed configure the context remains but solving is refused. A later configure that
    // succeeds is enough to make it ready, without another create.
    SkyFitSolution s = Start();
    EXPECT_FALSE(Run("pointing", s));
    EXPECT_EQ(backend.last_error, "SkyFit solver backend is not ready for pointing");
    script.configure_status = PLUGIN_OK;
    EXPECT_TRUE(backend.Configure(""));
    EXPECT_FALSE(script.configure_got_null);
    EXPECT_EQ(script.configured_with.back(), "");
    EXPECT_TRUE(backend.last_error.empty());
    EXPECT_TRUE(Run("pointing", s));
    EXPECT_TRUE(backend.last_error.empty());

    // Create again destroys the old context; Reset and the destructor too.
    ASSERT_TRUE(backend.Create(FakeEntry()));
    EXPECT_EQ(script.destroyed.size(), 1u);
    EXPECT_FALSE(backend.configured);
    backend.Reset();
    EXPECT_EQ(script.destroyed.size(), 2u);
    // Reset also empties the stored table and the type name, so nothing of the old plug-in can be
    // called afterwards.
    EXPECT_EQ(backend.entry.table.create, nullptr);
    EXPECT_TRUE(backend.type_name.empty());
}

TEST_F(Backend, EveryFailureText) {
    struct Row {
        const char* op;
        const char* not_ready;
        const char* failed;
    } rows[] = {
        {"pointing", "SkyFit solver backend is not ready for pointing", "SkyFit pointing solve failed"},
        {"distortion", "SkyFit solver backend is not ready for distortion", "SkyFit distortion solve failed"},
        {"fixed", "SkyFit solver backend is not ready for fixed-scale pointing",
         "SkyFit fixed-scale pointing solve failed"},
        {"residuals", "SkyFit solver backend is not ready for residuals", "SkyFit residual computation failed"},
        {"photometry", "SkyFit solver backend is not ready for photometry", "SkyFit photometry solve failed"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.op);
        // Called by hand to clear the error text and status left by the previous row. The backend
        // is then created anew, so that each row begins unconfigured.
        SetUp();
        backend.Reset();
        ASSERT_TRUE(backend.Create(FakeEntry()));
        const SkyFitSolution before = Start();
        SkyFitSolution s = before;
        EXPECT_FALSE(Run(r.op, s));
        EXPECT_EQ(backend.last_error, r.not_ready);
        ASSERT_TRUE(backend.Configure("{}"));
        // The operations go through the same states: not configured, failing without a text,
        // failing with one, and succeeding. The last step also shows that a failure needs no new
        // configure and that success clears the error.
        script.solve_status = PLUGIN_FAILED;
        EXPECT_FALSE(Run(r.op, s));
        EXPECT_EQ(backend.last_error, r.failed);
        script.error_text = "plug-in says no";
        EXPECT_FALSE(Run(r.op, s));
        EXPECT_EQ(backend.last_error, "plug-in says no");
        EXPECT_TRUE(s.SameFixedTerms(before));
        EXPECT_EQ(s.pointing.ra0_rad, before.pointing.ra0_rad);
        EXPECT_TRUE(backend.configured);  // a failed solve leaves the state alone
        script.solve_status = PLUGIN_OK;
        EXPECT_TRUE(Run(r.op, s));
        EXPECT_TRUE(backend.last_error.empty());
    }
}

// Support needs three things together: minor version 2 or higher, a table large enough to contain
// the slot, and a slot that is not null. A size of 88 is 8 bytes short of 96, so the table ends
// before the slot and the pointer must not be trusted even though it is set. Newer and larger
// tables are accepted.
TEST_F(Backend, FixedScaleSupportTable) {
    struct Row {
        std::uint32_t minor, size;
        bool slot, supported;
    } rows[] = {
        {2, 96, true, true}, {1, 96, true, false}, {2, 88, true, false}, {2, 96, false, false}, {3, 120, true, true}};
    for (const Row& r : rows) {
        SkyFitSolverPluginEntry e = FakeEntry();
        e.table.api_minor = r.minor;
        e.table.struct_size = r.size;
        if (!r.slot) e.table.solve_pointing_fixed_scale = nullptr;
        ASSERT_TRUE(backend.Create(e));
        EXPECT_EQ(backend.SupportsFixedScalePointing(), r.supported) << r.minor << " " << r.size;
        ASSERT_TRUE(backend.Configure("{}"));
        SkyFitSolution s = Start();
        EXPECT_EQ(Run("fixed", s), r.supported);
        if (!r.supported) {
            EXPECT_EQ(backend.last_error, "SkyFit solver does not support fixed-scale pointing");
        }
    }
}

TEST_F(Backend, FixedScaleGuardsItsFixedTerms) {
    Ready();
    const SkyFitSolution before = Start();
    SkyFitSolution s = before;
    // The smallest possible change, about 1.4e-14 at a scale of 120, is enough to be refused. The
    // fixed terms are compared exactly, without a tolerance.
    script.edit = [](SfsolveSolution& r) {
        r.pointing[SFSOLVE_SCALE_X] = std::nextafter(r.pointing[SFSOLVE_SCALE_X], 1e9);
    };
    EXPECT_FALSE(Run("fixed", s));
    EXPECT_EQ(backend.last_error, "solver_invariant_violation");
    EXPECT_EQ(s.pointing.scale_x, before.pointing.scale_x);

    // Right ascension, declination, roll and the rms may change in a fixed-scale fit. The right
    // ascension goes from 1.0 to 1.01, and the scale must come back bit for bit.
    script.edit = [](SfsolveSolution& r) {
        r.pointing[SFSOLVE_RA0] += 0.01;
        r.pointing[SFSOLVE_DEC0] -= 0.01;
        r.pointing[SFSOLVE_ROLL] = 0.45;
        r.rms_px = 0.3;
    };
    ASSERT_TRUE(Run("fixed", s));
    EXPECT_TRUE(backend.last_error.empty());
    EXPECT_DOUBLE_EQ(s.pointing.ra0_rad, 1.01);
    EXPECT_NEAR(s.pointing.roll_rad, 0.45, 1e-12);  // Normalize reconciles the derived values
    EXPECT_NEAR(s.pointing.pos_angle_ref_rad, s.pointing.roll_rad, 1e-12);
    EXPECT_EQ(s.pointing.scale_x, before.pointing.scale_x);
    EXPECT_EQ(s.rms_px, 0.3);
}

TEST_F(Backend, EveryFitTakesTheNewRollAsPositionAngle) {
    Ready();
    for (const char* op : {"pointing", "distortion", "photometry", "fixed"}) {
        SkyFitSolution s = Start();
        // The edit changes only the roll in the record, so a position angle of 0.7 afterwards can
        // only have been derived from it by the host.
        s.pointing.pos_angle_ref_rad = -1.0;  // stale
        script.edit = [](SfsolveSolution& r) { r.pointing[SFSOLVE_ROLL] = 0.7; };
        ASSERT_TRUE(Run(op, s)) << op << ": " << backend.last_error;
        EXPECT_NEAR(s.pointing.roll_rad, 0.7, 1e-12) << op;
        EXPECT_NEAR(s.pointing.pos_angle_ref_rad, 0.7, 1e-12) << op;
    }
}

// A plug-in that writes the mapping round the pole with extra turns (as a
// roll-flipped start converges): the fit leaves in canonical ranges, same sky.
TEST_F(Backend, EveryFitLeavesTheCanonicalPointing) {
    Ready();
    for (const char* op : {"pointing", "distortion", "photometry", "fixed", "iterative"}) {
        SkyFitSolution s = Start();
        script.edit = [](SfsolveSolution& r) {
            r.pointing[SFSOLVE_RA0] = -1566.0 * M_PI / 180.0;
            r.pointing[SFSOLVE_DEC0] = 165.8 * M_PI / 180.0;
            r.pointing[SFSOLVE_ROLL] = -13543.0 * M_PI / 180.0;
        };
        ASSERT_TRUE(Run(op, s)) << op << ": " << backend.last_error;
        // -1566 + 180 = -1386 = 54 (mod 360); 180 - 165.8; -13543 + 180 = -13363 = -43 (mod 360).
        EXPECT_NEAR(s.pointing.ra0_rad, 54.0 * M_PI / 180.0, 1e-12) << op;
        EXPECT_NEAR(s.pointing.dec0_rad, 14.2 * M_PI / 180.0, 1e-12) << op;
        // The limit is wider for the roll because its raw value is about 236 rad, and taking whole
        // turns off a larger number leaves a larger rounding error.
        EXPECT_NEAR(s.pointing.roll_rad, -43.0 * M_PI / 180.0, 1e-11) << op;
        EXPECT_EQ(s.pointing.pos_angle_ref_rad, s.pointing.roll_rad) << op;
    }
}

TEST_F(Backend, NonFiniteResultsAreRefusedAlone) {
    Ready();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const char* op : {"pointing", "distortion", "fixed", "photometry", "iterative"}) {
        SkyFitSolution s = Start();
        // One bad field is enough to reject the whole result. The declination must still be the
        // 0.5 from Start, so the check comes before anything is copied to the caller.
        script.edit = [nan](SfsolveSolution& r) { r.pointing[SFSOLVE_DEC0] = nan; };
        EXPECT_FALSE(Run(op, s)) << op;
        EXPECT_EQ(backend.last_error, "solver_invariant_violation") << op;
        EXPECT_EQ(s.pointing.dec0_rad, 0.5) << op;
    }
    // The solution is left valid from here on, so only the infinite magnitude in the second
    // observation can cause the refusal.
    script.edit = nullptr;
    script.photometry_edit = [](SfsolveObservation* o, std::int32_t) { o[1].mag = INFINITY; };
    SkyFitSolution s = Start();
    std::vector<StarObservation> obs = kObs;
    EXPECT_FALSE(backend.SolvePhotometry(kStars, kMatches, 320, 240, obs, s, {}));
    EXPECT_EQ(backend.last_error, "solver_invariant_violation");
    // Obs sets no magnitude, so 99 is the value a new observation starts with. Seeing it here
    // shows that the rewritten list was dropped as well.
    EXPECT_EQ(obs[1].mag, 99.0);
}

TEST_F(Backend, PhotometryRewritesObservations) {
    Ready();
    script.photometry_edit = [](SfsolveObservation* o, std::int32_t n) {
        for (std::int32_t i = 0; i < n; ++i) {
            o[i].mag = 3.0 + i;
            // The record holds this flag as a number, and a value other than 0 or 1 still has to
            // come back as true.
            o[i].locked = 5;
        }
    };
    script.edit = [](SfsolveSolution& r) {
        r.mag_lev = 11.0;
        r.photom_valid = 1;
    };
    SkyFitSolution s = Start();
    std::vector<StarObservation> obs = kObs;
    ASSERT_TRUE(backend.SolvePhotometry(kStars, kMatches, 320, 240, obs, s, {}));
    ASSERT_EQ(obs.size(), 2u);
    EXPECT_EQ(obs[1].mag, 4.0);
    EXPECT_TRUE(obs[1].locked);
    EXPECT_EQ(obs[1].id, 2);
    EXPECT_EQ(s.mag_lev, 11.0);
    EXPECT_TRUE(s.photom_valid);
}

TEST_F(Backend, ResidualCounts) {
    Ready();
    const SkyFitSolution s = Start();
    // An old entry is put in first to show that a refused call empties the list and does not leave
    // stale residuals behind.
    std::vector<StarResidual> res = {StarResidual{9, 9, 9, 9}};
    script.residual_count = 3;  // more than the two matches
    EXPECT_FALSE(backend.ComputeResiduals(kObs, kStars, kMatches, s, 320, 240, res, {}));
    EXPECT_EQ(backend.last_error, "solver_invariant_violation");
    EXPECT_TRUE(res.empty());
    // Fewer residuals than matches are allowed, and the list is cut to the reported count.
    script.residual_count = 1;
    ASSERT_TRUE(backend.ComputeResiduals(kObs, kStars, kMatches, s, 320, 240, res, {}));
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].dx, 0.5);
    // One per match again. The second entry has dy = -1 - 0.25 = -1.25, and the capacity offered
    // equals the number of matches.
    script.residual_count = -1;
    ASSERT_TRUE(backend.ComputeResiduals(kObs, kStars, kMatches, s, 320, 240, res, {}));
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[1].dy, -1.25);
    EXPECT_EQ(script.capacity_seen, 2);
    script.residual_count = 0;
    ASSERT_TRUE(backend.ComputeResiduals(kObs, kStars, {}, s, 320, 240, res, {}));
    EXPECT_TRUE(res.empty());
    EXPECT_EQ(script.capacity_seen, 0);
}

// Residuals and photometry measure a solution as it was fitted: an AutoSolve
// fit on true places is not refracted by the session's context.
TEST_F(Backend, ResidualsAndPhotometrySeeTheSolutionsRefraction) {
    Ready();
    // The session asks for refraction in both rounds, so a flag of 0 at the plug-in can only come
    // from the solution.
    const ProjectionContext session{0.7, 0.2, 2461000.5, true};
    for (const bool refraction : {false, true}) {
        SCOPED_TRACE(refraction);
        script.refraction_seen.clear();
        SkyFitSolution s = Start();
        s.pointing.refraction = refraction;
        std::vector<StarResidual> res;
        ASSERT_TRUE(backend.ComputeResiduals(kObs, kStars, kMatches, s, 320, 240, res, session));
        std::vector<StarObservation> obs = kObs;
        ASSERT_TRUE(backend.SolvePhotometry(kStars, kMatches, 320, 240, obs, s, session));
        const std::string flag = refraction ? "1" : "0";
        EXPECT_EQ(script.refraction_seen, (std::vector<std::string>{"residuals " + flag, "photometry " + flag}));
        EXPECT_EQ(s.pointing.refraction, refraction);
    }
}

// The plug-in sees null and a count of 0 for an empty list, so it must not read an array without
// looking at its count.
TEST_F(Backend, EmptyListsArriveAsNullPointers) {
    Ready();
    SkyFitSolution s = Start();
    ASSERT_TRUE(backend.SolvePointing({}, {}, {}, 320, 240, s, {}));
    ASSERT_EQ(script.calls.size(), 1u);
    EXPECT_TRUE(script.calls[0].null_arrays);
}

TEST_F(Backend, IterativeHandsUndistortedPositionsToPointingOnly) {
    Ready();
    // Type 0: the pointing solves see the observations as given.
    SkyFitSolution s = Start();
    // The iterative solve is two rounds of pointing followed by distortion, which makes four
    // calls.
    ASSERT_TRUE(Run("iterative", s));
    ASSERT_EQ(script.calls.size(), 4u);
    const char* order[] = {"pointing", "distortion", "pointing", "distortion"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(script.calls[i].slot, order[i]);
        EXPECT_EQ(script.calls[i].observations[1].x, 300.0);
    }

    // Type 4: pointing gets the positions undistorted with the incoming model,
    // its trial a fresh pointing-only distortion; distortion gets them as given.
    script.calls.clear();
    SkyFitSolution bent = Start();
    // A minimal bent model: 13 coefficients for each axis and direction, all zero except one in
    // the forward x set, so that undistorting moves a star.
    bent.distortion.type = 4;
    bent.distortion.params_fwd_x.assign(13, 0.0);
    bent.distortion.params_fwd_y.assign(13, 0.0);
    bent.distortion.params_fwd_x[0] = 2.0;
    bent.distortion.params_rev_x.assign(13, 0.0);
    bent.distortion.params_rev_y.assign(13, 0.0);
    // Undistort works on offsets from the centre, so the centre is taken off before and added
    // again for the comparison.
    double ux = 300.0 - 320.0, uy = 250.0 - 240.0;
    bent.distortion.Undistort(320, 240, ux, uy);
    // If the model moved nothing, the checks below would pass even without any undistortion.
    ASSERT_NE(ux + 320.0, 300.0);
    ASSERT_TRUE(Run("iterative", bent));
    ASSERT_EQ(script.calls.size(), 4u);
    EXPECT_DOUBLE_EQ(script.calls[0].observations[1].x, ux + 320.0);
    EXPECT_DOUBLE_EQ(script.calls[0].observations[1].y, uy + 240.0);
    EXPECT_EQ(script.calls[0].solution.distortion.type, 0);
    EXPECT_EQ(script.calls[0].solution.distortion.equal_aspect, 1);
    EXPECT_EQ(script.calls[1].observations[1].x, 300.0);
    EXPECT_EQ(script.calls[1].solution.distortion.type, 4);
    EXPECT_EQ(script.calls[3].observations[1].x, 300.0);

    // A failure in the second round leaves the caller's solution as it was.
    for (int fail : {2, 3}) {
        // fail_on_call is compared with positions in this list, so the list has to start empty for
        // each case. Positions 2 and 3 are the pointing and the distortion of the second round.
        script.calls.clear();
        script.fail_on_call = fail;
        // The successful calls of the first round each add 0.1 to the right ascension. The caller
        // must still see 1.0, so the rounds work on a copy that is handed over only at the end.
        script.edit = [](SfsolveSolution& r) { r.pointing[SFSOLVE_RA0] += 0.1; };
        SkyFitSolution kept = Start();
        EXPECT_FALSE(Run("iterative", kept));
        EXPECT_EQ(kept.pointing.ra0_rad, 1.0);
        // The text names the stage that failed, not the iterative solve as a whole.
        EXPECT_EQ(backend.last_error, fail == 2 ? "SkyFit pointing solve failed" : "SkyFit distortion solve failed");
    }
}

}  // namespace
