/*
 * Holds the process-wide objects and governs how they are created and let go. CreateServices fills
 * whichever of its pointers are null; ReleaseServices empties them again, starting with the
 * recalibration service and ending with the plug-ins. The recalibration pointer is copied, taken
 * or replaced under its own mutex. When a worker was abandoned, the objects it may still use are
 * kept for the life of the process instead of being destroyed.
 */
#include "app/app_state.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/services.h"
#include "store/calibration_state_service.h"
#include "store/database.h"

std::string BaseFolder;
AppConfig TheAppConfig;
std::atomic<bool> AppRunning{false};

std::mutex DataBaseMutex;
std::string LastDatabaseError;
std::shared_ptr<DataBase> DataBaseOwner;
DataBase* DataBaseInstance = nullptr;
std::unique_ptr<CalibrationStateService> CalibrationState;

std::unique_ptr<PluginManager> Plugins;
std::unique_ptr<Classifier> GlobalClassifier;
std::unique_ptr<VideoExporter> GlobalVideoExporter;
std::unique_ptr<SkyFitSolverBackend> SolverBackend;
std::shared_ptr<CalibrationStore> Calibrations;
// Guards only the pointer below, not the service: a caller works on its own shared copy after the
// lock is gone.
std::mutex RecalibrationServiceMutex;
std::shared_ptr<EventRecalibrationService> RecalibrationService;

std::shared_ptr<EventRecalibrationService> CurrentRecalibrationService() {
    std::lock_guard<std::mutex> lock(RecalibrationServiceMutex);
    return RecalibrationService;
}

std::shared_ptr<EventRecalibrationService> TakeRecalibrationService() {
    std::lock_guard<std::mutex> lock(RecalibrationServiceMutex);
    return std::move(RecalibrationService);
}

void ReplaceRecalibrationService(std::shared_ptr<EventRecalibrationService> service) {
    // Declared before the locked block, so it is destroyed after the unlock; a plain assignment
    // would run the old destructor while the mutex is held.
    std::shared_ptr<EventRecalibrationService> old;
    {
        std::lock_guard<std::mutex> lock(RecalibrationServiceMutex);
        old = std::move(RecalibrationService);
        RecalibrationService = std::move(service);
    }
    // The old service stops outside the lock.
}

void CreateServices() {
    if (!Plugins) Plugins = std::make_unique<PluginManager>();
    if (!GlobalClassifier) GlobalClassifier = std::make_unique<Classifier>();
    if (!GlobalVideoExporter) GlobalVideoExporter = std::make_unique<VideoExporter>();
    if (!SolverBackend) SolverBackend = std::make_unique<SkyFitSolverBackend>();
    if (!Calibrations) Calibrations = std::make_shared<CalibrationStore>();
}

namespace {

// A recalibration worker left behind may still be inside a call into the
// database: the database and the calibration state then live as long as the
// process, not even static destruction closes them.
void KeepDatabaseForWorker() {
    // The shared pointer on the heap is never deleted, so its reference holds the count above
    // zero; release() below gives up the state without running its destructor.
    static auto* kept = new std::shared_ptr<DataBase>();
    *kept = DataBaseOwner;
    static_cast<void>(CalibrationState.release());
}

}  // namespace

void ReleaseServices() {
    TakeRecalibrationService().reset();
    // Asked after the service is let go, so that a worker left behind by that step counts.
    if (RecalibrationWorkerAbandoned()) KeepDatabaseForWorker();
    if (SolverBackend) SolverBackend->Reset();
    SolverBackend.reset();
    if (GlobalVideoExporter) GlobalVideoExporter->Destroy();
    GlobalVideoExporter.reset();
    GlobalClassifier.reset();  // destroys its context and any decrypted model file
    Calibrations.reset();
    ReleasePluginManager(RecalibrationWorkerAbandoned() || CameraStarterAbandoned());
}

void ReleasePluginManager(bool worker_still_running) {
    if (!worker_still_running) {
        Plugins.reset();
        return;
    }
    spdlog::warn("Plug-in libraries kept loaded because a worker is still running");
    // Never destroyed, not even by static destruction at exit.
    static auto* kept = new std::vector<std::unique_ptr<PluginManager>>();
    // Appending keeps managers from earlier calls alive too, and the move leaves Plugins null for
    // CreateServices to fill again.
    kept->push_back(std::move(Plugins));
}
