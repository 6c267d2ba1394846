// The test solver plug-in, type "DEFAULT". Built twice: the full table
// (minor 2, with the fixed-scale slot) and, with SFSOLVE_FIXTURE_MINOR1, a
// minor-1 twin whose table ends before that slot.
//
// Options (configure JSON), to inject failures:
//   "reject_configure": text  configure fails with this text
//   "fail": text              every solve and residual call fails with it
//   "fail_types": [n, ...]    distortion solves of these types fail
//   "fixed_scale_x": number   the fixed-scale solve also changes scale_x by it
//   "fixed_unconverged": true the fixed-scale solve succeeds with converged unset
//   "residual_fail": text     residual calls (only) fail with it
//   "photometry_fail": text   photometry solves (only) fail with it
//   "residual_override": [dx, dy, radial, angular]
//                             every residual returned is this one (null is NaN)
//   "residual_count_delta": n the residual count reported is off by n
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solve/solver_records.h"
#include "fixture_fit.h"
#include "plugins/common/plugin_error.h"
#include "plugins/common/plugin_exports.h"
#include "plugins/api/plugin_api.h"
#include "plugins/api/sfsolve_records.h"

namespace {

using sfsolve_fixture::Problem;

// Each solver instance carries its own injected behaviour: Configure writes these fields and the
// later calls on the same context only read them. An empty text or list means that nothing is
// injected.
struct SolverContext : PluginContext {
    std::string fail;
    std::vector<int> fail_types;
    double fixed_scale_x = 0.0;
    bool fixed_unconverged = false;
    std::string residual_fail;
    std::string photometry_fail;
    // Optional rather than a plain record, because an override may itself be all NaN and must
    // still differ from having none.
    std::optional<StarResidual> residual_override;
    std::int32_t residual_count_delta = 0;
};

// A null handle stays null, so each entry point can test it together with its other arguments.
SolverContext* Ctx(void* ctx) {
    return ctx ? PluginContextOf<SolverContext>(ctx) : nullptr;
}

// Copies the caller's arrays in their order, so observations[i] stays obs[i]; SolvePhotometry
// writes back by that index. The counts and pointers must have passed BadCounts first, since
// nothing is checked here. A null array with count 0 is never read.
Problem MakeProblem(const SfsolveObservation* obs, std::int32_t nobs, const SfsolveCatalogStar* stars,
                    std::int32_t nstars, const SfsolveMatch* matches, std::int32_t nmatches, double cx, double cy,
                    const SfsolveProjectionContext* projection) {
    Problem p;
    for (std::int32_t i = 0; i < nobs; ++i) p.observations.push_back(ObservationFromAbi(obs[i]));
    for (std::int32_t i = 0; i < nstars; ++i) {
        CatalogStar s;
        // The id lands in hr, the key ResolvePairs looks up for a match's cat_id. If two stars
        // share an id, the later one wins.
        s.hr = stars[i].id;
        s.ra_rad = stars[i].ra_rad;
        s.dec_rad = stars[i].dec_rad;
        s.vmag = stars[i].mag;
        s.bv = stars[i].bv;
        s.rgb = stars[i].color;
        p.stars.push_back(s);
    }
    for (std::int32_t i = 0; i < nmatches; ++i) {
        // The weight scales a pair's pull in the position fits, where zero or less removes it: its
        // root weight becomes 0. Such a pair still counts in the rms and inliers, and the
        // photometry ignores weights.
        p.matches.push_back(
            StarMatch{matches[i].obs_id, matches[i].cat_id, matches[i].weight, matches[i].residual_px, 0.0});
    }
    p.cx = cx;
    p.cy = cy;
    if (projection) p.projection = ProjectionContextFromAbi(*projection);
    return p;
}

// A null array is accepted only with a count of zero: (0, null) passes, while (3, null) and (-1,
// anything) are refused.
bool BadCounts(std::int32_t a, const void* pa, std::int32_t b, const void* pb, std::int32_t c, const void* pc) {
    return a < 0 || b < 0 || c < 0 || (a > 0 && !pa) || (b > 0 && !pb) || (c > 0 && !pc);
}

enum class Fit { kPointing, kDistortion, kFixedScale };

// `solution` is both the starting point and the result. The fit runs on a converted copy, and each
// failure returns before the first write to `solution`, so the caller keeps its starting record.
PluginStatus Solve(Fit fit, void* raw, const SfsolveObservation* obs, std::int32_t nobs,
                   const SfsolveCatalogStar* stars, std::int32_t nstars, const SfsolveMatch* matches,
                   std::int32_t nmatches, double cx, double cy, const SfsolveProjectionContext* projection,
                   SfsolveSolution* solution) {
    SolverContext* ctx = Ctx(raw);
    return PluginGuard(ctx, "unknown solve exception", [&]() -> PluginStatus {
        if (!ctx || !solution || BadCounts(nobs, obs, nstars, stars, nmatches, matches)) {
            return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "invalid solve arguments");
        }
        // Tested before the problem is built, so the injected text comes back even when the
        // matches could not be fitted.
        if (!ctx->fail.empty()) return PluginFail(ctx, PLUGIN_FAILED, ctx->fail);
        const Problem problem = MakeProblem(obs, nobs, stars, nstars, matches, nmatches, cx, cy, projection);
        SkyFitSolution s = SkyFitSolutionFromAbi(*solution);
        // Only the distortion solve looks at fail_types. With [3], a type 3 record returns
        // PLUGIN_UNSUPPORTED here, whereas a type outside 0 to 5 gets as far as FitDistortion and
        // returns PLUGIN_FAILED.
        if (fit == Fit::kDistortion &&
            std::find(ctx->fail_types.begin(), ctx->fail_types.end(), s.distortion.type) != ctx->fail_types.end()) {
            return PluginFail(ctx, PLUGIN_UNSUPPORTED,
                              "sfsolve_fixture: distortion type " + std::to_string(s.distortion.type) + " refused");
        }
        std::string error;
        bool ok = false;
        // One of the three tests matches. Because ok starts false, a new Fit value without a line
        // here would report failure instead of returning an unfitted record.
        if (fit == Fit::kPointing) ok = sfsolve_fixture::FitPointing(problem, s, error);
        if (fit == Fit::kDistortion) ok = sfsolve_fixture::FitDistortion(problem, s, error);
        if (fit == Fit::kFixedScale) ok = sfsolve_fixture::FitFixedScale(problem, s, error);
        if (!ok) return PluginFail(ctx, PLUGIN_FAILED, "sfsolve_fixture: " + error);
        if (fit == Fit::kFixedScale) {
            // Only the direction and the fit figures travel back; the rest stays bit-equal.
            solution->pointing[SFSOLVE_RA0] = s.pointing.ra0_rad;
            solution->pointing[SFSOLVE_DEC0] = s.pointing.dec0_rad;
            solution->pointing[SFSOLVE_ROLL] = s.pointing.roll_rad;
            // The roll goes into both fields because PointingParams prefers the position angle
            // whenever it is not near zero; an old angle left here would override the new roll in
            // the next fit.
            solution->pointing[SFSOLVE_POS_ANGLE_REF] = s.pointing.roll_rad;
            // The horizon centre is refitted only when the context has a positive jd and
            // refraction on; otherwise these two hold the values the record came in with.
            solution->pointing[SFSOLVE_AZ_CENTER] = s.pointing.az_center_rad;
            solution->pointing[SFSOLVE_ALT_CENTER] = s.pointing.alt_center_rad;
            solution->rms_px = s.rms_px;
            solution->rms_arcsec = s.rms_arcsec;
            solution->inliers = s.inliers;
            solution->total = s.total;
            // The fit itself sets converged whenever it succeeds, so the option is applied here,
            // beside valid rms and inlier figures.
            solution->converged = ctx->fixed_unconverged ? 0 : 1;
            // Added to the caller's own scale, which the fit held: 60.0 with an option of 0.5
            // becomes 60.5. rms_arcsec was computed before this and still reflects the unshifted
            // scale.
            solution->pointing[SFSOLVE_SCALE_X] += ctx->fixed_scale_x;
        } else {
            *solution = SkyFitSolutionToAbi(s);
        }
        return PLUGIN_OK;
    });
}

// Four unknowns against two equations per match, so at least two matches are needed.
PluginStatus SolvePointing(void* ctx, const SfsolveObservation* o, std::int32_t no, const SfsolveCatalogStar* s,
                           std::int32_t ns, const SfsolveMatch* m, std::int32_t nm, double cx, double cy,
                           const SfsolveProjectionContext* p, SfsolveSolution* out) {
    return Solve(Fit::kPointing, ctx, o, no, s, ns, m, nm, cx, cy, p, out);
}

// The unknowns are the four of the pointing plus the coefficients that TermsOf leaves free: ten
// free ones make 14 and need seven matches. Type 0 has no model and becomes a plain pointing fit.
PluginStatus SolveDistortion(void* ctx, const SfsolveObservation* o, std::int32_t no, const SfsolveCatalogStar* s,
                             std::int32_t ns, const SfsolveMatch* m, std::int32_t nm, double cx, double cy,
                             const SfsolveProjectionContext* p, SfsolveSolution* out) {
    return Solve(Fit::kDistortion, ctx, o, no, s, ns, m, nm, cx, cy, p, out);
}

// The minor-1 build never puts this in its table, hence the attribute against an unused-function
// warning. Three unknowns still need two matches, as one gives only two equations.
[[maybe_unused]] PluginStatus SolveFixedScale(void* ctx, const SfsolveObservation* o, std::int32_t no,
                                              const SfsolveCatalogStar* s, std::int32_t ns, const SfsolveMatch* m,
                                              std::int32_t nm, double cx, double cy, const SfsolveProjectionContext* p,
                                              SfsolveSolution* out) {
    return Solve(Fit::kFixedScale, ctx, o, no, s, ns, m, nm, cx, cy, p, out);
}

// Evaluates the given solution without fitting. Entry i belongs to match i, and matches beyond
// `capacity` are dropped without an error. A null `residuals` is accepted with capacity 0, but
// `count` is required.
PluginStatus ComputeResiduals(void* raw, const SfsolveObservation* obs, std::int32_t nobs,
                              const SfsolveCatalogStar* stars, std::int32_t nstars, const SfsolveMatch* matches,
                              std::int32_t nmatches, const SfsolveSolution* solution, double cx, double cy,
                              const SfsolveProjectionContext* projection, StarResidual* residuals,
                              std::int32_t capacity, std::int32_t* count) {
    SolverContext* ctx = Ctx(raw);
    return PluginGuard(ctx, "unknown residual exception", [&]() -> PluginStatus {
        if (!ctx || !solution || !count || capacity < 0 || (capacity > 0 && !residuals) ||
            BadCounts(nobs, obs, nstars, stars, nmatches, matches)) {
            return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "invalid residual arguments");
        }
        if (!ctx->fail.empty()) return PluginFail(ctx, PLUGIN_FAILED, ctx->fail);
        // Comes after the general text, so "fail" wins when both are set.
        if (!ctx->residual_fail.empty()) return PluginFail(ctx, PLUGIN_FAILED, ctx->residual_fail);
        const Problem problem = MakeProblem(obs, nobs, stars, nstars, matches, nmatches, cx, cy, projection);
        std::vector<sfsolve_fixture::Pair> pairs;
        std::string error;
        // One match with an unknown id fails the whole call, before any residual or the count is
        // written.
        if (!sfsolve_fixture::ResolvePairs(problem, pairs, error)) {
            return PluginFail(ctx, PLUGIN_FAILED, "sfsolve_fixture: " + error);
        }
        const SkyFitSolution s = SkyFitSolutionFromAbi(*solution);
        // Carried to the moment once, as it depends on the solution and the problem but not on the
        // pair.
        const SkyFitPointing at = sfsolve_fixture::PointingAtMoment(s, problem);
        const std::int32_t n = std::min<std::int32_t>(capacity, static_cast<std::int32_t>(pairs.size()));
        for (std::int32_t i = 0; i < n; ++i) {
            // A star that cannot be projected fills its entry with NaN instead of being skipped,
            // which keeps the entries lined up with the matches. An override is returned without
            // projecting anything.
            residuals[i] = ctx->residual_override ? *ctx->residual_override
                                                  : sfsolve_fixture::ResidualOf(s, at, problem, pairs[i]);
        }
        *count = n + ctx->residual_count_delta;
        return PLUGIN_OK;
    });
}

// `obs` is input and output, though only its mag is written. The fit uses flux, the distance from
// (cx, cy) and the vignetting coefficient; the projection is converted but plays no part.
PluginStatus SolvePhotometry(void* raw, const SfsolveCatalogStar* stars, std::int32_t nstars,
                             const SfsolveMatch* matches, std::int32_t nmatches, double cx, double cy,
                             SfsolveObservation* obs, std::int32_t nobs, SfsolveSolution* solution,
                             const SfsolveProjectionContext* projection) {
    SolverContext* ctx = Ctx(raw);
    return PluginGuard(ctx, "unknown photometry exception", [&]() -> PluginStatus {
        if (!ctx || !solution || BadCounts(nobs, obs, nstars, stars, nmatches, matches)) {
            return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "invalid photometry arguments");
        }
        if (!ctx->fail.empty()) return PluginFail(ctx, PLUGIN_FAILED, ctx->fail);
        if (!ctx->photometry_fail.empty()) return PluginFail(ctx, PLUGIN_FAILED, ctx->photometry_fail);
        Problem problem = MakeProblem(obs, nobs, stars, nstars, matches, nmatches, cx, cy, projection);
        SkyFitSolution s = SkyFitSolutionFromAbi(*solution);
        std::string error;
        // Matches without positive flux, or with a catalogue magnitude of 90 or more, are left
        // out, and the fit fails if none remain. Levels of 10 and 12 give mag_lev 11 with a
        // deviation of 1.
        if (!sfsolve_fixture::FitPhotometry(problem, s, error)) {
            return PluginFail(ctx, PLUGIN_FAILED, "sfsolve_fixture: " + error);
        }
        // Reached only after a successful fit. Observations that gave no level get back the
        // magnitude MakeProblem loaded.
        for (std::int32_t i = 0; i < nobs; ++i) obs[i].mag = problem.observations[static_cast<std::size_t>(i)].mag;
        *solution = SkyFitSolutionToAbi(s);
        return PLUGIN_OK;
    });
}

PluginStatus Configure(void* raw, const char* options_json) {
    SolverContext* ctx = Ctx(raw);
    return PluginGuard(ctx, "unknown configure exception", [&]() -> PluginStatus {
        if (!ctx || !options_json) return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "invalid configure arguments");
        // Cleared before parsing because fail_types and residual_override are assigned only when
        // their key is present; without this, values from an earlier call would survive.
        ctx->fail.clear();
        ctx->fail_types.clear();
        ctx->residual_fail.clear();
        ctx->photometry_fail.clear();
        ctx->residual_override.reset();
        ctx->residual_count_delta = 0;
        // Empty text is not valid JSON and would make the parser throw, so it returns first.
        if (*options_json == '\0') return PLUGIN_OK;
        const nlohmann::json options = nlohmann::json::parse(options_json);
        if (!options.is_object()) return PluginFail(ctx, PLUGIN_INVALID_ARGUMENT, "options must be an object");
        // Returns before the other keys are read, so options sent along with a rejection do not
        // take effect.
        if (options.contains("reject_configure")) {
            return PluginFail(ctx, PLUGIN_FAILED, options["reject_configure"].get<std::string>());
        }
        // value() supplies the default for a missing key, but throws when the key is present with
        // an incompatible type.
        ctx->fail = options.value("fail", std::string());
        ctx->fixed_scale_x = options.value("fixed_scale_x", 0.0);
        ctx->fixed_unconverged = options.value("fixed_unconverged", false);
        ctx->residual_fail = options.value("residual_fail", std::string());
        ctx->photometry_fail = options.value("photometry_fail", std::string());
        ctx->residual_count_delta = options.value("residual_count_delta", 0);
        if (options.contains("residual_override")) {
            double v[4];
            for (std::size_t i = 0; i < 4; ++i) {
                // JSON has no NaN, so null stands for it. at() throws when the array has fewer
                // than four entries, and the override is set only once all four are read; further
                // entries are ignored.
                const nlohmann::json& e = options["residual_override"].at(i);
                v[i] = e.is_null() ? std::numeric_limits<double>::quiet_NaN() : e.get<double>();
            }
            ctx->residual_override = StarResidual{v[0], v[1], v[2], v[3]};
        }
        if (options.contains("fail_types")) ctx->fail_types = options["fail_types"].get<std::vector<int>>();
        return PLUGIN_OK;
    });
}

// The caller owns the new context and must hand it back to Destroy.
PluginStatus Create(void** ctx_out) {
    return PluginGuard(nullptr, "unknown create exception", [&]() -> PluginStatus {
        if (!ctx_out) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "create output is null");
        *ctx_out = static_cast<PluginContext*>(new SolverContext());
        return PLUGIN_OK;
    });
}

void Destroy(void* ctx) {
    // Deleted as a SolverContext, so its strings and lists are released too; a null handle does
    // nothing. The guard gets no context, since this one is going away.
    PluginGuardVoid(nullptr, "unknown destroy exception", [&] { delete Ctx(ctx); });
}

SkyFitSolverPluginApi BuildTable() {
    SkyFitSolverPluginApi t;
    // Zeroing first leaves each slot not assigned below null, including the fixed-scale slot in
    // the minor-1 build.
    std::memset(&t, 0, sizeof(t));
    t.set_log = PluginSetLog;
    t.create = Create;
    t.destroy = Destroy;
    t.get_last_error = PluginGetLastError;
    t.configure = Configure;
    t.solve_pointing = SolvePointing;
    t.solve_distortion = SolveDistortion;
    t.compute_residuals = ComputeResiduals;
    t.solve_photometry = SolvePhotometry;
#ifndef SFSOLVE_FIXTURE_MINOR1
    t.solve_pointing_fixed_scale = SolveFixedScale;
#endif
    return t;
}

#ifdef SFSOLVE_FIXTURE_MINOR1
// The j delimiter is needed because the name ends in a parenthesis followed by a quote, which
// would close a plain raw string early. The two literals join into one JSON object, whose
// api_minor must agree with the table's.
constexpr const char* kInfo =
    R"j({"category":"skyfit_solver","type":"DEFAULT","name":"Test solver (minor 1)","plugin_version":"1.0.0",)j"
    R"j("api_major":1,"api_minor":1,"min_host_minor":0})j";
#else
constexpr const char* kInfo =
    R"({"category":"skyfit_solver","type":"DEFAULT","name":"Test solver","plugin_version":"1.0.0",)"
    R"("api_major":1,"api_minor":2,"min_host_minor":0})";
#endif

}  // namespace

// Points to a constant with static lifetime, so the caller must not free it.
extern "C" PLUGIN_EXPORT const char* plugin_info(void) {
    return kInfo;
}

// The unnamed first argument is ignored: the table is the same whatever the caller passes.
extern "C" PLUGIN_EXPORT PluginStatus sfsolve_plugin_get_api_v1(uint32_t, SkyFitSolverPluginApi* table) {
#ifdef SFSOLVE_FIXTURE_MINOR1
    // A minor-1 table ends before the fixed-scale slot.
    return PluginGuard(nullptr, "unknown solver API getter exception", [&]() -> PluginStatus {
        if (!table) return SetPluginError(PLUGIN_INVALID_ARGUMENT, "invalid solver API output table");
        SkyFitSolverPluginApi own = BuildTable();
        // The slot's offset equals the number of bytes before it, so the size passed to the copy
        // covers the table up to that slot and excludes the slot itself.
        own.struct_size = static_cast<uint32_t>(offsetof(SkyFitSolverPluginApi, solve_pointing_fixed_scale));
        own.api_minor = 1;
        return PluginCopyTable(table, &own, own.struct_size, "invalid solver API output table");
    });
#else
    return PluginGetApi(table, "invalid solver API output table", "unknown solver API getter exception", BuildTable);
#endif
}
