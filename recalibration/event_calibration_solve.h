#pragma once
// Re-solves one event against the camera's calibration: scale, distortion
// and photometry kept, the reference time moved to the event, only the
// pointing fitted; accepted or refused with a reason and figures.

#include "astro/calibration_snapshot.h"
#include "solve/skyfit_solver_backend.h"
#include "catalog/catalog_star.h"
#include "recalibration/event_frame_analysis.h"
#include "recalibration/event_solve_result.h"
#include "records/event_recalibration_config.h"
#include "records/station_cfg.h"

// Whether events can be solved against `base`: a stored calibration whose
// solution converged and is valid. Others refuse every event with
// "no_base_calibration".
bool IsUsableBase(const CalibrationSnapshot& base);

// Never throws for bad input: every refusal is a reason in the result. The
// backend must not be used by another thread during the call.
EventSolveResult SolveEventCalibration(const EventFrameAnalysis& analysis, const CalibrationSnapshot& base,
                                       double event_time, const StationCfg& station,
                                       const EventRecalibrationConfig& config, CatalogView catalog,
                                       SkyFitSolverBackend& solver);
