/*
 * Runs a solver plug-in through its C function table and lets a fit reach the caller's solution
 * only after it has been checked. Create makes the plug-in's context, Configure must then succeed
 * before a solve or residual call is accepted, and Reset destroys the context. Each of those calls
 * converts its inputs to ABI records, runs one table function and converts the answer back. The
 * pointing and distortion fits share CallSolve, while residuals and photometry make their own
 * calls. On failure the caller's solution is unchanged and last_error tells why; success clears
 * last_error.
 */
#include "solve/skyfit_solver_backend.h"

#include <algorithm>
#include <cmath>

#include "solve/solver_records.h"

namespace {

template <class T>
T* DataOrNull(std::vector<T>& v) {
    // data() of an empty vector need not be null; the plug-in gets a definite null beside its
    // count of 0.
    return v.empty() ? nullptr : v.data();
}

// One NaN or infinity in these fields makes SolvePhotometry refuse the whole result, since the
// plug-in can write to the observation records.
bool ObservationFinite(const StarObservation& o) {
    const double values[] = {o.x, o.y, o.raw_x, o.raw_y, o.flux, o.peak, o.fwhm, o.snr, o.mag, o.quality};
    return std::all_of(std::begin(values), std::end(values), [](double v) { return std::isfinite(v); });
}

// A fit leaves pos_angle_ref_rad at the new roll so that Normalize cannot
// bring back the roll of an older solution, and its pointing in the canonical
// ranges: a plug-in may write the same mapping round a pole or with extra
// turns, which stored solutions and the per-event solve refuse. False when
// the pointing is not finite.
bool TakeRoll(SkyFitSolution& s) {
    s.pointing.pos_angle_ref_rad = s.pointing.roll_rad;
    return CanonicalizePointing(s.pointing);
}

}  // namespace

SkyFitSolverBackend::~SkyFitSolverBackend() {
    Reset();
}

// Prefers the plug-in's own message and uses the fallback when that is empty, so a failure does
// not leave a blank reason.
void SkyFitSolverBackend::ErrorText(const SkyFitSolverPluginEntry& plugin, void* ctx, std::string* out,
                                    const char* fallback) {
    if (!out) return;
    std::string text = PluginLastErrorText(plugin, ctx);
    *out = text.empty() ? std::string(fallback) : std::move(text);
}

void SkyFitSolverBackend::Reset() {
    // The context goes back through the table that made it, so entry may be cleared only
    // afterwards. A second Reset finds a null context and destroys nothing.
    if (context && entry.table.destroy) entry.table.destroy(context);
    context = nullptr;
    entry = SkyFitSolverPluginEntry{};
    type_name.clear();
    last_error.clear();
    configured = false;
}

// The old context is dropped first, so a failed Create leaves the backend without one. Only the
// lifecycle functions are required here; the other slots may be null and are tested when used. The
// new context still needs Configure.
bool SkyFitSolverBackend::Create(const SkyFitSolverPluginEntry& plugin) {
    Reset();
    const SkyFitSolverPluginApi& t = plugin.table;
    if (!t.create || !t.destroy || !t.get_last_error) {
        last_error = "SkyFit solver plugin table is missing lifecycle functions";
        return false;
    }
    void* ctx = nullptr;
    const PluginStatus status = t.create(&ctx);
    if (status != PLUGIN_OK || !ctx) {
        ErrorText(plugin, ctx, &last_error, "SkyFit solver context creation failed");
        // A failed create may still have handed out a context. It is not stored yet, so Reset
        // would not free it, and its error text has to be read before it is destroyed.
        if (ctx) t.destroy(ctx);
        return false;
    }
    entry = plugin;
    context = ctx;
    type_name = plugin.type;
    last_error.clear();
    return true;
}

bool SkyFitSolverBackend::Configure(const std::string& options_json) {
    // Cleared first, so a failed reconfiguration also blocks solving with the earlier options
    // until a later call succeeds.
    configured = false;
    if (!context || !entry.table.configure) {
        last_error = "SkyFit solver backend is not configured";
        return false;
    }
    if (entry.table.configure(context, options_json.c_str()) != PLUGIN_OK) {
        ErrorText(entry, context, &last_error, "SkyFit solver configuration failed");
        return false;
    }
    last_error.clear();
    configured = true;
    return true;
}

bool TableSupportsFixedScalePointing(const SkyFitSolverPluginApi& t) {
    // The slot counts only when the version and the table's size both vouch for it, hence the
    // order of the tests. A table with minor version 1 is refused whatever its slot holds.
    return t.api_minor >= 2 && t.struct_size >= sizeof(SkyFitSolverPluginApi) && t.solve_pointing_fixed_scale;
}

bool SkyFitSolverBackend::SupportsFixedScalePointing() const {
    return TableSupportsFixedScalePointing(entry.table);
}

// Makes one call to the plug-in and writes candidate only when that reports success. The answer is
// not checked here: SolveWith and SolveFixedScalePointing apply different checks before they store
// it.
bool SkyFitSolverBackend::CallSolve(SfsolveSolveFn slot, const Texts& texts,
                                    const std::vector<StarObservation>& observations,
                                    const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                    double cx, double cy, const SkyFitSolution& solution,
                                    const ProjectionContext& projection, SkyFitSolution& candidate) {
    // A null slot, meaning a function the plug-in does not offer, gives the same not-ready text as
    // a missing configuration.
    if (!configured || !context || !slot) {
        last_error = texts.not_ready;
        return false;
    }
    SfsolveInputs in;
    if (!MarshalSolverInputs(observations, stars, matches, in)) {
        last_error = texts.too_many;
        return false;
    }
    const SfsolveProjectionContext proj = ProjectionContextToAbi(projection);
    // The record goes in with the starting solution and comes back with the fit, so the caller's
    // solution is not touched by the plug-in.
    SfsolveSolution record = SkyFitSolutionToAbi(solution);
    const PluginStatus status = slot(context, DataOrNull(in.observations), in.observation_count, DataOrNull(in.stars),
                                     in.star_count, DataOrNull(in.matches), in.match_count, cx, cy, &proj, &record);
    if (status != PLUGIN_OK) {
        ErrorText(entry, context, &last_error, texts.failed);
        return false;
    }
    candidate = SkyFitSolutionFromAbi(record);
    // Set from the projection the fit used, not from the plug-in's answer, because
    // ComputeResiduals and SolvePhotometry later build their context from the pointing.
    candidate.pointing.refraction = SeesRefraction(projection);
    return true;
}

bool SkyFitSolverBackend::SolveWith(SfsolveSolveFn slot, const Texts& texts,
                                    const std::vector<StarObservation>& observations,
                                    const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                    double cx, double cy, SkyFitSolution& solution,
                                    const ProjectionContext& projection) {
    SkyFitSolution candidate;
    if (!CallSolve(slot, texts, observations, stars, matches, cx, cy, solution, projection, candidate)) return false;
    // TakeRoll must run first: it puts the pointing into canonical form and refuses one that is
    // not finite, then IsFinite judges the whole solution as it will be stored.
    if (!TakeRoll(candidate) || !candidate.IsFinite()) {
        last_error = kSolverInvariantViolation;
        return false;
    }
    solution = std::move(candidate);
    last_error.clear();
    return true;
}

bool SkyFitSolverBackend::SolvePointing(const std::vector<StarObservation>& observations,
                                        const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                        double cx, double cy, SkyFitSolution& solution,
                                        const ProjectionContext& projection) {
    static const Texts texts{"SkyFit solver backend is not ready for pointing",
                             "SkyFit pointing input count exceeds ABI limits", "SkyFit pointing solve failed"};
    return SolveWith(entry.table.solve_pointing, texts, observations, stars, matches, cx, cy, solution, projection);
}

bool SkyFitSolverBackend::SolveDistortion(const std::vector<StarObservation>& observations,
                                          const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                          double cx, double cy, SkyFitSolution& solution,
                                          const ProjectionContext& projection) {
    static const Texts texts{"SkyFit solver backend is not ready for distortion",
                             "SkyFit distortion input count exceeds ABI limits", "SkyFit distortion solve failed"};
    return SolveWith(entry.table.solve_distortion, texts, observations, stars, matches, cx, cy, solution, projection);
}

// Fits the pointing while the terms compared by SameFixedTerms have to stay as the caller gave
// them. A plug-in that changes one gets its answer refused, not corrected.
bool SkyFitSolverBackend::SolveFixedScalePointing(const std::vector<StarObservation>& observations,
                                                  const std::vector<CatalogStar>& stars,
                                                  const std::vector<StarMatch>& matches, double cx, double cy,
                                                  SkyFitSolution& solution, const ProjectionContext& projection) {
    static const Texts texts{"SkyFit solver backend is not ready for fixed-scale pointing",
                             "SkyFit fixed-scale input count exceeds ABI limits",
                             "SkyFit fixed-scale pointing solve failed"};
    // Tested before the slot is read from the table below, since an older or shorter table does
    // not vouch for it.
    if (!SupportsFixedScalePointing()) {
        last_error = "SkyFit solver does not support fixed-scale pointing";
        return false;
    }
    const SkyFitSolution kept = solution;
    SkyFitSolution candidate;
    if (!CallSolve(entry.table.solve_pointing_fixed_scale, texts, observations, stars, matches, cx, cy, solution,
                   projection, candidate)) {
        return false;
    }
    bool sound = candidate.IsFinite() && candidate.SameFixedTerms(kept);
    if (sound) {
        TakeRoll(candidate);  // finite: canonical too
        SkyFitPointing& p = candidate.pointing;
        // Whatever Normalize does to the scales and the reference time, the values the plug-in
        // returned are put back after it.
        const double scale_x = p.scale_x;
        const double scale_y = p.scale_y;
        const double f_scale = p.f_scale_px_per_deg;
        const double ref_time = p.ref_time_unix;
        // Without a positive Julian date there is no moment to work with, so Normalize gets a null
        // context.
        p.Normalize(projection.jd > 0.0 ? &projection : nullptr, cx, cy, &candidate.distortion);
        p.scale_x = scale_x;
        p.scale_y = scale_y;
        p.f_scale_px_per_deg = f_scale;
        p.ref_time_unix = ref_time;
        // Checked a second time because TakeRoll and Normalize have changed the candidate since
        // the first test.
        sound = candidate.IsFinite() && candidate.SameFixedTerms(kept);
    }
    if (!sound) {
        last_error = kSolverInvariantViolation;
        return false;
    }
    solution = std::move(candidate);
    last_error.clear();
    return true;
}

// Alternates the two fits for two rounds: pointing on undistorted positions, then distortion on
// the measured ones, so each fit starts from the other's latest result. Work happens on a copy,
// and a failure in the second round discards the first round too.
bool SkyFitSolverBackend::SolveIterative(const std::vector<StarObservation>& observations,
                                         const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                         double cx, double cy, SkyFitSolution& solution,
                                         const ProjectionContext& projection) {
    SkyFitSolution working = solution;
    for (int round = 0; round < 2; ++round) {
        // Type 0 means no distortion yet, so a first round from such a solution uses the measured
        // positions as they are.
        const std::vector<StarObservation> ideal =
            working.distortion.type != 0 ? UndistortedObservations(observations, working.distortion, cx, cy)
                                         : observations;
        SkyFitSolution trial = working;
        // The positions already have the distortion taken out; leaving it in the trial would count
        // it twice.
        trial.distortion = SkyFitDistortion{};
        if (!SolvePointing(ideal, stars, matches, cx, cy, trial, projection)) return false;
        // Only the pointing is taken over, so the distortion found so far remains the start for
        // the next fit.
        working.pointing = trial.pointing;
        if (!SolveDistortion(observations, stars, matches, cx, cy, working, projection)) return false;
    }
    solution = std::move(working);
    last_error.clear();
    return true;
}

bool SkyFitSolverBackend::ComputeResiduals(const std::vector<StarObservation>& observations,
                                           const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                           const SkyFitSolution& solution, double cx, double cy,
                                           std::vector<StarResidual>& residuals, const ProjectionContext& projection) {
    // Cleared before the first test, so the caller finds an empty list after a failure and not the
    // residuals of an earlier call.
    residuals.clear();
    if (!configured || !context || !entry.table.compute_residuals) {
        last_error = "SkyFit solver backend is not ready for residuals";
        return false;
    }
    SfsolveInputs in;
    if (!MarshalSolverInputs(observations, stars, matches, in)) {
        last_error = "SkyFit residual input count exceeds ABI limits";
        return false;
    }
    // The solution is measured as it was fitted, not refitted.
    const SfsolveProjectionContext proj = ProjectionContextToAbi(ContextForPointing(projection, solution.pointing));
    const SfsolveSolution record = SkyFitSolutionToAbi(solution);
    // At least one element, so the plug-in gets a real pointer even without matches; the capacity
    // it is told is still match_count.
    std::vector<StarResidual> buffer(std::max<std::size_t>(matches.size(), 1), StarResidual{0.0, 0.0, 0.0, 0.0});
    std::int32_t count = 0;
    const PluginStatus status = entry.table.compute_residuals(
        context, DataOrNull(in.observations), in.observation_count, DataOrNull(in.stars), in.star_count,
        DataOrNull(in.matches), in.match_count, &record, cx, cy, &proj, buffer.data(), in.match_count, &count);
    if (status != PLUGIN_OK) {
        ErrorText(entry, context, &last_error, "SkyFit residual computation failed");
        return false;
    }
    // The count comes from the plug-in and is used to step through the buffer. With 5 matches, a
    // count of 3 keeps the first three residuals, while 6 or -1 is refused.
    if (count < 0 || count > in.match_count) {
        last_error = kSolverInvariantViolation;
        return false;
    }
    residuals.assign(buffer.begin(), buffer.begin() + count);
    last_error.clear();
    return true;
}

// Observations are both input and output: the plug-in may write to their records, which are read
// back in the order they were sent. The solution and the observations are replaced together, after
// all checks, so the caller does not get one without the other.
bool SkyFitSolverBackend::SolvePhotometry(const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                          double cx, double cy, std::vector<StarObservation>& observations,
                                          SkyFitSolution& solution, const ProjectionContext& projection) {
    if (!configured || !context || !entry.table.solve_photometry) {
        last_error = "SkyFit solver backend is not ready for photometry";
        return false;
    }
    SfsolveInputs in;
    if (!MarshalSolverInputs(observations, stars, matches, in)) {
        last_error = "SkyFit photometry input count exceeds ABI limits";
        return false;
    }
    const SfsolveProjectionContext proj = ProjectionContextToAbi(ContextForPointing(projection, solution.pointing));
    SfsolveSolution record = SkyFitSolutionToAbi(solution);
    const PluginStatus status = entry.table.solve_photometry(
        context, DataOrNull(in.stars), in.star_count, DataOrNull(in.matches), in.match_count, cx, cy,
        DataOrNull(in.observations), in.observation_count, &record, &proj);
    if (status != PLUGIN_OK) {
        ErrorText(entry, context, &last_error, "SkyFit photometry solve failed");
        return false;
    }
    SkyFitSolution candidate = SkyFitSolutionFromAbi(record);
    candidate.pointing.refraction = solution.pointing.refraction;  // the astrometry is not refitted
    const bool canonical = TakeRoll(candidate);
    std::vector<StarObservation> measured;
    measured.reserve(in.observations.size());
    for (const SfsolveObservation& r : in.observations) measured.push_back(ObservationFromAbi(r));
    // A single bad observation rejects the new solution as well, because both come from the same
    // fit.
    if (!canonical || !candidate.IsFinite() || !std::all_of(measured.begin(), measured.end(), ObservationFinite)) {
        last_error = kSolverInvariantViolation;
        return false;
    }
    solution = std::move(candidate);
    observations = std::move(measured);
    last_error.clear();
    return true;
}

// Returns a copy in the same order, so matches made for the input still fit it; only x and y
// change. Undistort works on offsets from the centre: with centre (960, 540), a star at (1000,
// 500) goes in as (40, -40), and if that became (41, -41) the star would end at (1001, 499).
std::vector<StarObservation> UndistortedObservations(const std::vector<StarObservation>& observations,
                                                     const SkyFitDistortion& distortion, double cx, double cy) {
    std::vector<StarObservation> ideal = observations;
    for (StarObservation& o : ideal) {
        double dx = o.x - cx;
        double dy = o.y - cy;
        distortion.Undistort(cx, cy, dx, dy);
        o.x = dx + cx;
        o.y = dy + cy;
    }
    return ideal;
}
