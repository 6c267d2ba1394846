#pragma once
// One queued event of the recalibration service and what processing it
// gives back. The service adds its own bookkeeping around these.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "astro/calibration_snapshot.h"
#include "solve/skyfit_solver_backend.h"
#include "catalog/catalog_star.h"
#include "events/meteor_save_context.h"
#include "recalibration/event_frame_analysis.h"
#include "recalibration/event_solve_result.h"
#include "recalibration/recalibration_reason.h"
#include "records/event_recalibration_config.h"
#include "records/station_cfg.h"

// Validity token shared by a camera's record and every task submitted for it.
// Atomic: a task's commit reads it inside the database transaction without
// the service's state mutex.
struct EligibilityState {
    std::atomic<std::int64_t> generation{1};
    std::atomic<bool> shutdown{false};
    std::atomic<bool> closed{false};
    std::atomic<bool> removed{false};
    std::atomic<std::int64_t> deadline{-1};  // steady nanoseconds; -1 none
};

struct EventRecalibrationTask {
    EventRecalibrationRequest request;  // the saver's picture, mask, box and trajectory
    CalibrationSnapshot base;           // the camera's calibration when the event was queued
    EventRecalibrationConfig config;    // the camera's settings when the event was queued
    std::int32_t night_id = -1;
    std::string night_key;
    std::int64_t epoch = 0;
    std::int64_t generation = 0;
    std::shared_ptr<EligibilityState> eligibility;
    std::int64_t eligibility_generation = 0;
    RecalibrationReason preset_reason = recalibration_reason::kNone;  // nonzero: recorded unsolved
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
