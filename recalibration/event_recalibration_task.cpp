/*
 * Runs one queued event through the frame analysis and then the solve, and packs that step as a
 * hook. The request's picture, box and points go into the analysis, whose outcome the solve reads
 * together with the base snapshot and a catalogue view fetched on every run.
 */
#include "recalibration/event_recalibration_task.h"

#include <utility>

#include "catalog/bright_star_catalog.h"
#include "recalibration/event_calibration_solve.h"

CatalogView DefaultCatalogProvider() {
    return GetBrightStarCatalog();
}

EventRecalibrationProcessResult DefaultProcessTask(const EventRecalibrationTask& task,
                                                   const CalibrationSnapshot& snapshot, const StationCfg& station,
                                                   const EventRecalibrationConfig& config, SkyFitSolverBackend& solver,
                                                   const CatalogProvider& catalog) {
    const EventRecalibrationRequest& r = task.request;
    EventTrail trail;
    trail.left = r.left;
    trail.top = r.top;
    trail.right = r.right;
    trail.bottom = r.bottom;
    // The trail only views the request's points, so the task must stay alive and unchanged until
    // the analysis returns.
    trail.trajectory = r.trajectory;
    EventRecalibrationProcessResult result;
    // A request without mask pixels becomes a null mask, because an empty image would count as a
    // mask of another size and refuse the frame.
    const Image* mask = r.mask.data != nullptr ? &r.mask : nullptr;
    result.analysis = AnalyzeEventFrame(r.gray, mask, trail, config);
    const CatalogView view = catalog();
    result.solve = SolveEventCalibration(result.analysis, snapshot, r.event_time, station, config, view, solver);
    return result;
}

EventProcessHook MakeDefaultProcessTask(CatalogProvider catalog) {
    return [catalog = std::move(catalog)](const EventRecalibrationTask& task, const CalibrationSnapshot& snapshot,
                                          const StationCfg& station, const EventRecalibrationConfig& config,
                                          SkyFitSolverBackend& solver) {
        return DefaultProcessTask(task, snapshot, station, config, solver, catalog);
    };
}
