#pragma once
// Start-up choices of the global video exporter and of the automatic
// recalibration solver.
#include <memory>
#include <string>
#include <vector>

#include "records/camera_config.h"
#include "plugins/host/plugin_manager.h"

class CalibrationStateService;
class CalibrationStore;
class EventRecalibrationService;
struct StationCfg;

const VideoExporterPluginEntry* SelectVideoExporter(const PluginManager& plugins,
                                                    const std::vector<CameraConfig>& cameras);

// The options text of the camera that configures the global exporter, or a
// static empty text.
const std::string& SelectExporterOptions(const std::vector<CameraConfig>& cameras,
                                         const VideoExporterPluginEntry* entry);

struct RecalibrationSolverSelection {
    const SkyFitSolverPluginEntry* entry = nullptr;
    std::string message;  // a warning for the log; empty when nothing to say
    std::string options;
    std::string reason;  // snake_case; empty when `entry` is set
};

RecalibrationSolverSelection SelectRecalibrationSolver(const SkyFitSolverRegistry& solvers,
                                                       const std::string& solver_type,
                                                       const std::string& solver_options);

std::unique_ptr<EventRecalibrationService> CreateRecalibrationService(
    CalibrationStateService* state, std::shared_ptr<CalibrationStore> store, const StationCfg& station,
    const std::vector<CameraConfig>& cameras, const SkyFitSolverPluginEntry& solver, const std::string& options);

void LogRecalibrationStartupDisabled(const std::vector<CameraConfig>& cameras, const std::string& reason);
