/*
 * Settles at start-up which plug-ins serve the whole process, although the exporter settings are
 * made per camera. One exporter entry is picked from all cameras, and its options text is then
 * looked up from the cameras that fit that entry. For recalibration, the solver choice ends in
 * either an entry, from which the service can be created, or a reason that can be logged for the
 * cameras affected.
 */
#include "app/service_selection.h"

#include <spdlog/spdlog.h>

#include <cstddef>
#include <utility>

#include "app/calibration_loading.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/solver_selection.h"
#include "recalibration/event_recalibration_service.h"

// Camera order decides: with types "", "LIBAV", "OPENCV" the wanted type is LIBAV and the third
// camera causes a warning. The result points into the plug-in manager's registry and must not
// outlive it. Null means that no exporter is loaded.
const VideoExporterPluginEntry* SelectVideoExporter(const PluginManager& plugins,
                                                    const std::vector<CameraConfig>& cameras) {
    const VideoExporterRegistry& exporters = plugins.video_exporter;
    if (exporters.empty()) return nullptr;
    std::string wanted;
    for (const CameraConfig& camera : cameras) {
        if (camera.video_exporter_type.empty()) continue;
        if (wanted.empty()) {
            wanted = camera.video_exporter_type;
        } else if (camera.video_exporter_type != wanted) {
            spdlog::warn("Multiple video_exporter_type values configured; using '{}'", wanted);
            break;
        }
    }
    if (!wanted.empty()) {
        if (const auto* entry = FindPluginEntry(exporters, wanted)) return entry;
        spdlog::warn("Requested video exporter '{}' is not loaded", wanted);
    }
    // Reached when no camera names a type or the named one is not loaded: OPENCV, then LIBAV, then
    // the registry's first entry, which exists because the empty case returned above.
    if (const auto* entry = FindPluginEntry(exporters, "OPENCV")) return entry;
    if (const auto* entry = FindPluginEntry(exporters, "LIBAV")) return entry;
    return &exporters.begin()->second;
}

// A camera naming the chosen type wins over one with no type, whatever their order. The reference
// points into `cameras` or at the static text, so the vector must stay unchanged while it is in
// use.
const std::string& SelectExporterOptions(const std::vector<CameraConfig>& cameras,
                                         const VideoExporterPluginEntry* entry) {
    static const std::string empty;
    if (cameras.empty() || !entry) return empty;
    const CameraConfig* source = nullptr;
    for (const CameraConfig& camera : cameras) {
        if (camera.video_exporter_type == entry->type) {
            source = &camera;
            break;
        }
    }
    if (!source) {
        for (const CameraConfig& camera : cameras) {
            if (camera.video_exporter_type.empty()) {
                source = &camera;
                break;
            }
        }
    }
    if (!source) return empty;
    // Cameras naming another type are skipped, since their options are not meant for this
    // exporter. One differing payload is enough for the warning.
    for (const CameraConfig& camera : cameras) {
        const bool uses_it = camera.video_exporter_type.empty() || camera.video_exporter_type == entry->type;
        if (uses_it && camera.video_exporter_options != source->video_exporter_options) {
            spdlog::warn(
                "Multiple option payloads configured for global video exporter '{}'; using camera '{}' (id={})",
                entry->type, source->name, source->id);
            break;
        }
    }
    return source->video_exporter_options;
}

// A missing solver keeps the backend choice's warning; an unsupported one replaces it. Both leave
// `entry` null, and the reason tells a default choice (empty `solver_type`) from a configured one.
RecalibrationSolverSelection SelectRecalibrationSolver(const SkyFitSolverRegistry& solvers,
                                                       const std::string& solver_type,
                                                       const std::string& solver_options) {
    RecalibrationSolverSelection selection;
    const SolverBackendSelection choice = SelectRecalibrationSolverBackend(solvers, solver_type);
    selection.entry = choice.entry;
    selection.message = choice.warning;
    if (!selection.entry) {
        selection.reason = solver_type.empty() ? "default_solver_missing" : "configured_solver_missing";
    } else {
        if (!TableSupportsFixedScalePointing(selection.entry->table)) {
            // The message is built before `entry` is cleared because it reads the type through
            // that pointer.
            selection.message = "Automatic recalibration solver backend '" + selection.entry->type +
                                "' lacks fixed-scale pointing support";
            selection.entry = nullptr;
            selection.reason = solver_type.empty() ? "default_solver_unsupported" : "configured_solver_unsupported";
        }
    }
    selection.options = solver_options;
    return selection;
}

std::unique_ptr<EventRecalibrationService> CreateRecalibrationService(
    CalibrationStateService* state, std::shared_ptr<CalibrationStore> store, const StationCfg& station,
    const std::vector<CameraConfig>& cameras, const SkyFitSolverPluginEntry& solver, const std::string& options) {
    // Both pointers are checked here because the next line dereferences `state` and gives the
    // store away.
    if (!state || !store) return nullptr;
    return std::make_unique<EventRecalibrationService>(*state, std::move(store), station, cameras, solver, options);
}

void LogRecalibrationStartupDisabled(const std::vector<CameraConfig>& cameras, const std::string& reason) {
    for (const CameraConfig& camera : cameras) {
        if (camera.auto_recalibration.enabled) {
            spdlog::warn("event_recalibration_startup camera_id={} state=disabled reason={}", camera.id, reason);
        }
    }
}
