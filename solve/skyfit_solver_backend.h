#pragma once
// The program's host for one calibration-solver plug-in instance: a copy of
// the registry entry, one plug-in context, the last failure text. Each
// operation converts the program's records to the interface records, calls
// one slot and checks what came back. No lock: each owner uses its backend
// from one thread at a time. Never copied; the destructor destroys the context.

#include <string>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/host/plugin_registry.h"
#include "plugins/api/sfsolve_records.h"

// The table offers the optional fixed-scale slot: minor >= 2, size >= 96, slot set.
bool TableSupportsFixedScalePointing(const SkyFitSolverPluginApi& table);

class SkyFitSolverBackend {
public:
    SkyFitSolverBackend() = default;
    ~SkyFitSolverBackend();
    SkyFitSolverBackend(const SkyFitSolverBackend&) = delete;
    SkyFitSolverBackend& operator=(const SkyFitSolverBackend&) = delete;

    // Resets, then makes a context with the entry's create slot.
    bool Create(const SkyFitSolverPluginEntry& plugin);
    // Hands the options text (never null) to the plug-in; only then ready to solve.
    bool Configure(const std::string& options_json);
    // Destroys the context; back to the new state.
    void Reset();
    // The table offers the fixed-scale slot (minor >= 2, size >= 96, slot set).
    bool SupportsFixedScalePointing() const;

    // On success `solution` is replaced as a whole by the plug-in's result;
    // on failure it is untouched and last_error says why. A solution that is
    // not finite is refused with "solver_invariant_violation" alone.
    bool SolvePointing(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                       const std::vector<StarMatch>& matches, double cx, double cy, SkyFitSolution& solution,
                       const ProjectionContext& projection);
    bool SolveDistortion(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                         const std::vector<StarMatch>& matches, double cx, double cy, SkyFitSolution& solution,
                         const ProjectionContext& projection);
    // Moves only ra0, dec0 and roll; scale, reference time, distortion and
    // photometry must come back bit-equal.
    bool SolveFixedScalePointing(const std::vector<StarObservation>& observations,
                                 const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                                 double cx, double cy, SkyFitSolution& solution, const ProjectionContext& projection);
    // Two rounds of pointing (on undistorted positions) then distortion.
    bool SolveIterative(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                        const std::vector<StarMatch>& matches, double cx, double cy, SkyFitSolution& solution,
                        const ProjectionContext& projection);
    // The i-th residual belongs to the i-th match; `residuals` is emptied first.
    bool ComputeResiduals(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                          const std::vector<StarMatch>& matches, const SkyFitSolution& solution, double cx, double cy,
                          std::vector<StarResidual>& residuals, const ProjectionContext& projection);
    // The plug-in may rewrite every observation (not their number) and the solution.
    bool SolvePhotometry(const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                         double cy, std::vector<StarObservation>& observations, SkyFitSolution& solution,
                         const ProjectionContext& projection);

    // `out` = the plug-in's text for `ctx`, or `fallback` when it gives none.
    static void ErrorText(const SkyFitSolverPluginEntry& plugin, void* ctx, std::string* out, const char* fallback);

    SkyFitSolverPluginEntry entry;  // the table is read only from this copy
    void* context = nullptr;
    std::string type_name;
    std::string last_error;  // empty after every success
    bool configured = false;

private:
    struct Texts {
        const char* not_ready;
        const char* too_many;
        const char* failed;
    };
    // Calls one solve slot; on success `candidate` holds the converted result.
    bool CallSolve(SfsolveSolveFn slot, const Texts& texts, const std::vector<StarObservation>& observations,
                   const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx, double cy,
                   const SkyFitSolution& solution, const ProjectionContext& projection, SkyFitSolution& candidate);
    bool SolveWith(SfsolveSolveFn slot, const Texts& texts, const std::vector<StarObservation>& observations,
                   const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx, double cy,
                   SkyFitSolution& solution, const ProjectionContext& projection);
};

// Each observation moved onto the ideal plane: its position undistorted about (cx, cy).
std::vector<StarObservation> UndistortedObservations(const std::vector<StarObservation>& observations,
                                                     const SkyFitDistortion& distortion, double cx, double cy);

// Text of a refused result; a reason code of the recalibration service, so it
// always stands alone in last_error.
inline constexpr const char* kSolverInvariantViolation = "solver_invariant_violation";
