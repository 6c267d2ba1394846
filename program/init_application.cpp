/*
 * Brings up the services that work from the loaded configuration. Camera files are first merged
 * into TheAppConfig.cameras, then the plug-ins load, and the exporter, solver and recalibration
 * set-ups choose among them by those cameras and settings. These set-ups return nothing: when one
 * finds no plug-in or fails, it logs a warning, leaves its feature off or unconfigured, and
 * start-up goes on. The cameras and the meteor worker come last, once the services they work with
 * have been set up.
 */
#include "program/init_application.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app_state.h"
#include "app/camera_config_files.h"
#include "app/camera_manager.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "app/published_app_config.h"
#include "program/logging.h"
#include "app/service_selection.h"
#include "app/services.h"
#include "solve/solver_selection.h"
#include "platform/paths.h"
#include "records/options_text.h"
#include "store/database.h"
#include "platform/wall_clock.h"
#include "ui/ui_state.h"  // ClassificationEnabled and CalibrationUiEnabled, set here

namespace {

// Cameras already configured win over the files: a matching record gives at most its embedded
// calibration and is then dropped. The caller's map is emptied first and ends up holding just the
// paths from this load, for CreateRuntimeCameras.
void ImportCameraFiles(std::map<std::string, std::string>* config_paths) {
    std::unordered_map<std::string, std::string> paths_by_name;
    std::vector<CameraConfig> from_files = LoadCameraConfigFiles(paths_by_name);
    config_paths->clear();
    config_paths->insert(paths_by_name.begin(), paths_by_name.end());
    for (CameraConfig& record : from_files) {
        // Looked up anew for each record, because the push_back below may move the cameras and
        // leave an older pointer dangling.
        CameraConfig* match = nullptr;
        for (CameraConfig& configured : TheAppConfig.cameras) {
            // An equal name or an equal device is enough. Empty values never match, so file camera
            // "A" without a device is not taken for configured camera "B" without one. Records
            // added earlier in this loop are compared too, so a second file with the same name is
            // not added again.
            if ((!record.name.empty() && configured.name == record.name) ||
                (!record.device.empty() && configured.device == record.device)) {
                match = &configured;
                break;
            }
        }
        if (match) {
            if (CopyEmbeddedCalibration(record, *match)) {
                spdlog::info("Camera '{}' will retry embedded calibration import", match->name);
            } else {
                spdlog::info("Camera '{}' already in database; ignoring config file", match->name);
            }
            continue;
        }
        const bool stored = CallDatabase("ImportCameraConfig", [&](DataBase& db) { db.InsertCamera(record); }).status ==
                            DatabaseCallStatus::kDone;
        // The camera runs either way; only a stored row is an import.
        if (stored)
            spdlog::info("Imported new camera '{}' from configs dir", record.name);
        else
            spdlog::warn("Camera '{}' from configs dir runs without being stored in the database", record.name);
        TheAppConfig.cameras.push_back(record);
    }
    // Runs after the merge, so cameras from the database and from files both get their snapshot,
    // including those that just took over an embedded calibration.
    for (CameraConfig& camera : TheAppConfig.cameras) LoadCalibrationSnapshot(camera);
}

void SetUpVideoExporter() {
    if (Plugins->video_exporter.empty()) {
        spdlog::warn("No video exporter plugin loaded; meteor video export disabled");
        return;
    }
    const VideoExporterPluginEntry* entry = SelectVideoExporter(*Plugins, TheAppConfig.cameras);
    GlobalVideoExporter->SetBackend(entry);
    // The options are picked for the entry chosen above, so they must be selected after it.
    if (!GlobalVideoExporter->Configure(CanonicalizeOptionsText(SelectExporterOptions(TheAppConfig.cameras, entry)))) {
        spdlog::warn("Video exporter configure failed");
    }
}

void SetUpCalibrationSolver() {
    std::optional<std::string> env = platform::GetEnv("VT_SKYFIT_SOLVER");
    const SolverBackendSelection choice =
        SelectCalibrationSolverBackend(Plugins->skyfit_solver, TheAppConfig.skyfit_solver_type, env);
    if (!choice.warning.empty()) spdlog::warn("{}", choice.warning);
    if (!choice.entry) {
        CalibrationUiEnabled = false;
        spdlog::warn("No calibration solver plugin loaded; Calibration UI disabled");
        return;
    }
    // Configure runs only when Create succeeded, and the interface is enabled only when both did.
    if (SolverBackend->Create(*choice.entry) && SolverBackend->Configure(TheAppConfig.skyfit_solver_options)) {
        CalibrationUiEnabled = true;
        spdlog::info("Calibration solver backend: {}", SolverBackend->type_name);
    } else {
        // Reached after a failed Create as well as a failed Configure. The error is logged before
        // Reset, while it still belongs to this attempt.
        spdlog::warn("Calibration solver backend '{}' configure failed (error={})", choice.entry->type,
                     SolverBackend->last_error);
        SolverBackend->Reset();
        CalibrationUiEnabled = false;
    }
}

// Chooses its own solver from the configured type and options; unlike the interactive solver, it
// is not given the environment variable. Each early return leaves no newly started service behind.
void SetUpRecalibration() {
    RecalibrationSolverSelection selection = SelectRecalibrationSolver(
        Plugins->skyfit_solver, TheAppConfig.skyfit_solver_type, TheAppConfig.skyfit_solver_options);
    if (!selection.message.empty()) spdlog::warn("{}", selection.message);
    if (!selection.entry) {
        LogRecalibrationStartupDisabled(TheAppConfig.cameras,
                                        selection.reason.empty() ? "solver_selection_failed" : selection.reason);
        return;
    }
    std::shared_ptr<EventRecalibrationService> service =
        CreateRecalibrationService(CalibrationState.get(), Calibrations, TheAppConfig.station, TheAppConfig.cameras,
                                   *selection.entry, selection.options);
    if (!service) return;
    // Published before Start, so a failed start has to withdraw it again with a null service. The
    // local pointer keeps the object alive until this function ends.
    ReplaceRecalibrationService(service);
    std::string error;
    if (!service->Start(&error)) {
        LogRecalibrationStartupDisabled(TheAppConfig.cameras, error.empty() ? "service_start_failed" : error);
        ReplaceRecalibrationService(nullptr);
        return;
    }
    // One tick runs before the statuses are read below.
    service->Tick(UnixNow());
    for (const CameraConfig& camera : TheAppConfig.cameras) {
        if (!camera.auto_recalibration.enabled) continue;
        EventRecalibrationStatus status = service->GetCameraStatus(camera.id);
        // Only cameras that ask for automatic recalibration get here, so a disabled state
        // contradicts their settings and is worth a warning.
        if (status.state == "Disabled" || status.last_reason == "unsupported_solver") {
            spdlog::warn("event_recalibration_startup camera_id={} state={} reason={}", camera.id, status.state,
                         status.last_reason.empty() ? "service_disabled" : status.last_reason);
        }
    }
}

}  // namespace

// Expects LoadConfig to have filled TheAppConfig and made CalibrationState. The camera files must
// precede the set-ups, which read the merged camera list.
void InitApplication() {
    // LoadConfig opened the log already; callers that skip it get it here.
    if (!spdlog::get("vt")) CreateAppLogger(BaseFolder);
    CreateServices();

    std::map<std::string, std::string> config_paths;
    ImportCameraFiles(&config_paths);

    const std::string plugin_dir = TheAppConfig.plugin_dir.empty() ? DefaultPluginDirectory() : TheAppConfig.plugin_dir;
    Plugins->LoadDirectory(plugin_dir);
    WarnWhenNoCameraPlugin(*Plugins, plugin_dir);

    // Models are also looked for in "models" beside the program ("." when its folder is unknown).
    ClassificationEnabled =
        SelectClassifierModel(*GlobalClassifier, Plugins->classifier, TheAppConfig.data, DefaultPluginDirectory(),
                              TheAppConfig.classifier_type, TheAppConfig.classifier_options);
    SetUpVideoExporter();
    SetUpCalibrationSolver();
    SetUpRecalibration();

    // Done before runtime cameras exist and before the meteor worker starts.
    RecoverEventsBeforeCameras();
    CameraList new_cameras;
    CreateRuntimeCameras(&new_cameras, config_paths);
    StartCameraBootstrap(new_cameras);
    // LoadConfig published the settings before the camera files were merged, so they are published
    // again with the added cameras.
    PublishAppConfig();
    MeteorWorkerThread = std::make_unique<std::thread>(MeteorWorker);
}
