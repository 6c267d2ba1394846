#pragma once
// One queued event of the recalibration service and what processing it
// gives back. The service adds its own bookkeeping around these.

#include <functional>

#include "astro/calibration_snapshot.h"
#include "astro/solve/skyfit_solver_backend.h"
#include "catalog/catalog_star.h"
#include "events/meteor_save_context.h"
#include "events/recalibration/event_frame_analysis.h"
#include "events/recalibration/event_solve_result.h"
#include "records/event_recalibration_config.h"
#include "records/station_cfg.h"

struct EventRecalibrationTask {
    EventRecalibrationRequest request;  // the saver's picture, mask, box and trajectory
    EventRecalibrationConfig config;    // the camera's settings when the event was queued
    CalibrationSnapshot base;           // the camera's calibration when the event was queued
};

// Moved, never copied; both parts start refused with reason 0.
struct EventRecalibrationProcessResult {
    EventFrameAnalysis analysis;
    EventSolveResult solve;

    EventRecalibrationProcessResult() { analysis.reason = 0; }
};

using CatalogProvider = std::function<CatalogView()>;
using EventProcessHook = std::function<EventRecalibrationProcessResult(
    const EventRecalibrationTask&, const CalibrationSnapshot&, const StationCfg&, const EventRecalibrationConfig&,
    SkyFitSolverBackend&)>;

// The whole bright-star table.
CatalogView DefaultCatalogProvider();
// Analysis, then the solve (always, so a refused frame still yields a full
// result); throws only what they throw.
EventRecalibrationProcessResult DefaultProcessTask(const EventRecalibrationTask& task,
                                                   const CalibrationSnapshot& snapshot, const StationCfg& station,
                                                   const EventRecalibrationConfig& config, SkyFitSolverBackend& solver,
                                                   const CatalogProvider& catalog);
// The default process hook, holding its own copy of `catalog`.
EventProcessHook MakeDefaultProcessTask(CatalogProvider catalog);
