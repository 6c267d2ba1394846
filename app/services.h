#pragma once
// The services start-up brings up, each reached through one global owner.
// Shut-down releases them explicitly (ReleaseServices), never by the order of
// static destruction.
#include <memory>
#include <mutex>

#include "app/calibration_loading.h"
#include "solve/skyfit_solver_backend.h"
#include "plugins/host/classifier.h"
#include "plugins/host/plugin_manager.h"
#include "plugins/host/video_exporter.h"
#include "recalibration/event_recalibration_service.h"
#include "astro/calibration_store.h"

extern std::unique_ptr<PluginManager> Plugins;
// Holds the classifier plug-in's context: released before Plugins.
extern std::unique_ptr<Classifier> GlobalClassifier;
extern std::unique_ptr<VideoExporter> GlobalVideoExporter;
extern std::unique_ptr<SkyFitSolverBackend> SolverBackend;
extern std::shared_ptr<CalibrationStore> Calibrations;

// The recalibration service is read by the meteor worker on every pass.
extern std::mutex RecalibrationServiceMutex;  // guards the pointer below
extern std::shared_ptr<EventRecalibrationService> RecalibrationService;
std::shared_ptr<EventRecalibrationService> CurrentRecalibrationService();
// Takes the service out of the global (null afterwards) and returns it.
std::shared_ptr<EventRecalibrationService> TakeRecalibrationService();
void ReplaceRecalibrationService(std::shared_ptr<EventRecalibrationService> service);

// Makes the process-wide services that exist before InitApplication fills them.
void CreateServices();
// Releases the services, then the plug-in manager (which unloads the
// libraries); the logger is the caller's last step.
void ReleaseServices();
// Releases the plug-in manager; with a worker still running (left behind at
// its stop bound) the libraries stay loaded for the rest of the process.
void ReleasePluginManager(bool worker_still_running);
