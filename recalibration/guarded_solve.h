#pragma once
// The solver plug-in's fixed-scale fit and residuals, with every answer
// checked; a failure or an inconsistent answer becomes a reason code.

#include <vector>

#include "astro/projection.h"
#include "solve/skyfit_solver_backend.h"
#include "recalibration/event_solve_result.h"

// False with `reason` 14 (plug-in not called), 15 or 16.
bool SolveFixedScaleChecked(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches, double cx,
                            double cy, const ProjectionContext& context, SkyFitSolution& solution, int& reason);
// 16 only for the exact text "solver_invariant_violation", else 15.
int SolverFailureReason(const SkyFitSolverBackend& backend);
// 0, or the reason the residuals cannot be used.
int ComputeCheckedResiduals(SkyFitSolverBackend& backend, const std::vector<StarObservation>& observations,
                            const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                            const SkyFitSolution& solution, double cx, double cy, const ProjectionContext& context,
                            std::vector<StarResidual>& residuals);
// The fit at the event time in stored form: J2000 centre (refraction taken
// out when the context has it) and a roll that carrying back to the event
// time reproduces.
bool MakeStoredEventSolution(const SkyFitSolution& fit, const ProjectionContext& context, double cx, double cy,
                             SkyFitSolution& out);
// Hands `working` out as refused with `code`, keeping what it gathered.
void RejectEventSolve(EventSolveResult& output, EventSolveResult&& working, int code);
