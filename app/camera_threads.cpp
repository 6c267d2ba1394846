#include "app/camera_threads.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <optional>
#include <mutex>
#include <system_error>

#include "app/app_state.h"
#include "app/camera_manager.h"
#include "app/camera_publish.h"
#include "app/database_access.h"
#include "app/database_call.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "app/save_test_hooks.h"
#include "app/ui_data.h"
#include "events/disk_held_events.h"
#include "events/event_paths.h"
#include "events/event_recovery.h"
#include "events/held_events.h"
#include "events/kept_events.h"
#include "events/host_classifier.h"
#include "events/meteor_saver.h"
#include "events/video_exporter_clip.h"
#include "store/database.h"
#include "platform/wall_clock.h"

CameraList RuntimeCameras;

int RuntimeCameraIndexOf(int camera_id) {
    for (std::size_t i = 0; i < RuntimeCameras.size(); ++i)
        if (RuntimeCameras[i] && RuntimeCameras[i]->Config().id == camera_id) return static_cast<int>(i);
    return -1;
}
std::unique_ptr<std::thread> CameraBootstrapThread;
std::unique_ptr<std::thread> MeteorWorkerThread;

namespace {

// Released by JoinMeteorWorker: from then on no camera adds meteors, so the
// worker's last pass sees every one of them.
std::mutex finalDrainMutex;  // guards finalDrainAllowed
std::condition_variable finalDrainSignal;
bool finalDrainAllowed = false;

// Ends the worker's pause between passes as soon as the program stops.
std::mutex workerWakeMutex;
std::condition_variable workerWake;

// Kept events the database still refused at start; handed to the worker,
// which starts after the recovery pass.
std::vector<KeptEvent> KeptAtStart;

void WakeMeteorWorker() {
    { std::lock_guard<std::mutex> lock(workerWakeMutex); }
    workerWake.notify_all();
}

bool AlreadyRunning(const CameraConfig& config) {
    for (const auto& camera : RuntimeCameras) {
        if (camera && (camera->Config().name == config.name || camera->Config().device == config.device)) return true;
    }
    return false;
}

// Stores a fallback camera type, in the database and in memory.
void WriteBackCameraType(const CameraConfig& config, const std::string& type) {
    CameraConfig copy = config;
    copy.type = type;
    CallDatabase("UpdateCamera", [&](DataBase& db) { db.UpdateCamera(copy); });
    for (CameraConfig& configured : TheAppConfig.cameras) {
        if (configured.name == config.name && configured.device == config.device) {
            configured.type = type;
            break;
        }
    }
}

}  // namespace

void CreateRuntimeCameras(CameraList* new_cameras, const std::map<std::string, std::string>& config_paths) {
    const std::vector<CameraConfig> configured = TheAppConfig.cameras;
    const DetectorRegistry* detectors = Plugins ? &Plugins->detector : nullptr;
    for (const CameraConfig& config : configured) {
        if (AlreadyRunning(config)) continue;
        if (!Plugins || Plugins->camera.empty()) {
            spdlog::warn("No plugin for camera type '{}', skipping '{}'", config.type, config.name);
            continue;
        }
        const CameraRegistry& registry = Plugins->camera;
        const CameraPluginEntry* entry = FindPluginEntry(registry, config.type);
        CameraConfig effective = config;
        if (!entry) {
            entry = &registry.begin()->second;
            spdlog::warn("Camera '{}' type '{}' not available, falling back to '{}'", config.name, config.type,
                         entry->type);
            WriteBackCameraType(config, entry->type);
            effective.type = entry->type;
        }
        auto camera =
            std::make_shared<CamPlugin>(effective, &GlobalMeteorQueue(), TheAppConfig.station, entry, detectors);
        PublishMaskSnapshot(*camera);
        RuntimeCameras.push_back(camera);
        if (new_cameras) new_cameras->push_back(camera);
        // A camera the start-up map lacks (kept only in the database) still gets
        // the file a later save writes, so its config copy and edits go there.
        auto path = config_paths.find(effective.name);
        RegisterCameraOutput(effective, CameraConfigPathFor(effective, path != config_paths.end() ? path->second : ""));
    }
    {
        std::lock_guard<std::mutex> lock(finalDrainMutex);
        finalDrainAllowed = false;
    }
    AppRunning = true;
}

void StartCameraBootstrap(const CameraList& new_cameras) {
    CameraBootstrapThread = std::make_unique<std::thread>(CameraBootstrap, new_cameras);
}

namespace {

// The lost-stream schedule: waits before the 1st, 2nd, ... new attempt; every
// later attempt waits the last one.
constexpr int kStartRetrySeconds[] = {2, 5, 10, 30, 60};
// How long shut-down waits for a camera whose start is stuck in its plug-in.
constexpr auto kStartStopDeadline = std::chrono::seconds(10);
// Set for good once a stuck start was left behind.
std::atomic<bool> starter_abandoned{false};

bool KeepTrying(const CamPlugin& camera) {
    return AppRunning && !camera.stop_requested;
}

// True when the camera started. Never throws.
bool TryStart(CamPlugin& camera) {
    try {
        return camera.Start();
    } catch (const std::exception& e) {
        spdlog::error("Failed to start camera '{}': {}", camera.Config().name, e.what());
    } catch (...) {
        spdlog::error("Failed to start camera '{}'", camera.Config().name);
    }
    return false;
}

// Starts one camera; one that cannot start now (a server still down, a
// network away) is tried again on the lost-stream schedule, shown as
// reconnecting meanwhile, until it runs or the station stops. A camera being
// retried keeps its detecting flag: the pages show it as one that runs, and
// a pause or resume chosen meanwhile holds once it is back. Settings the
// detector refused never change by waiting: no retry then.
// `failed_once`: a start has just failed elsewhere, so the first attempt
// here waits first.
void KeepStartingCamera(const std::shared_ptr<CamPlugin>& camera, bool failed_once = false) {
    for (size_t attempt = 0; KeepTrying(*camera); ++attempt) {
        if (attempt > 0 || !failed_once) {
            if (TryStart(*camera)) {
                if (attempt > 0) spdlog::info("Camera '{}' connected", camera->Config().name);
                camera->SetReconnecting(false);
                return;
            }
            if (!KeepTrying(*camera)) break;
        }
        if (!camera->Refused().empty()) {
            spdlog::warn("Failed to start camera '{}', keeping it in UI as offline", camera->Config().name);
            camera->SetDetecting(false);
            camera->SetReconnecting(false);
            return;
        }
        const size_t last = std::size(kStartRetrySeconds) - 1;
        const int delay = kStartRetrySeconds[std::min(attempt, last)];
        camera->SetReconnecting(true);
        spdlog::warn("Failed to start camera '{}'; reconnecting in {}s", camera->Config().name, delay);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(delay);
        while (KeepTrying(*camera) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    camera->SetReconnecting(false);
}

// Cameras put back on the schedule after a failed restart; main thread only.
struct CameraRetry {
    std::shared_ptr<CamPlugin> camera;
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
};
std::vector<CameraRetry> camera_retries;

// Joins a retry whose camera was asked to stop; one stuck inside its plug-in
// is left behind after the deadline rather than holding the caller.
void FinishRetry(CameraRetry& retry) {
    const auto until = std::chrono::steady_clock::now() + kStartStopDeadline;
    while (!*retry.done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (*retry.done) {
        retry.thread.join();
    } else {
        spdlog::error("Camera '{}' did not finish starting; leaving its start behind", retry.camera->Config().name);
        starter_abandoned.store(true);
        retry.thread.detach();
    }
}

}  // namespace

void RetryCameraStart(const std::shared_ptr<CamPlugin>& camera) {
    if (!camera) return;
    // Retries that ended on their own are joined here, so the list stays short.
    for (auto it = camera_retries.begin(); it != camera_retries.end();) {
        if (*it->done) {
            it->thread.join();
            it = camera_retries.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    camera->SetReconnecting(true);
    try {
        std::thread thread([camera, done] {
            KeepStartingCamera(camera, true);
            *done = true;
        });
        camera_retries.push_back({camera, done, std::move(thread)});
    } catch (...) {
        camera->SetReconnecting(false);
        throw;
    }
}

void EndCameraRetries(const CamPlugin* camera) {
    for (auto it = camera_retries.begin(); it != camera_retries.end();) {
        if (camera && it->camera.get() != camera) {
            ++it;
            continue;
        }
        it->camera->RequestStop();
        FinishRetry(*it);
        it = camera_retries.erase(it);
    }
}

void CameraBootstrap(CameraList cameras) {
    // Each camera starts on its own thread: one whose plug-in blocks or waits
    // for a server never holds back the others.
    struct Starter {
        std::shared_ptr<CamPlugin> camera;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    std::vector<Starter> starters;
    for (const auto& camera : cameras) {
        if (!AppRunning) break;
        if (!camera) continue;
        camera->ResetStopRequest();
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread thread([camera, done] {
                KeepStartingCamera(camera);
                *done = true;
            });
            starters.push_back({camera, done, std::move(thread)});
        } catch (const std::exception& e) {
            spdlog::error("Failed to start camera '{}': {}", camera->Config().name, e.what());
            camera->SetDetecting(false);
        }
    }
    std::optional<std::chrono::steady_clock::time_point> stop_seen;
    for (Starter& starter : starters) {
        while (!*starter.done) {
            if (!AppRunning && !stop_seen) stop_seen = std::chrono::steady_clock::now();
            if (stop_seen && std::chrono::steady_clock::now() - *stop_seen > kStartStopDeadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (*starter.done) {
            starter.thread.join();
        } else {
            // Stuck inside its plug-in: closing the station must not hang on it.
            spdlog::error("Camera '{}' did not finish starting; shutting down without it",
                          starter.camera->Config().name);
            starter_abandoned.store(true);
            starter.thread.detach();
        }
    }
}

bool CameraStarterAbandoned() {
    return starter_abandoned.load();
}

void MeteorWorkerLoop(const std::function<void()>& tick, const std::function<void()>& save_pass) {
    auto pass = [&](bool with_tick) {
        // A failing pass is logged and the next one runs: the station is unattended.
        try {
            if (with_tick && tick) tick();
            if (save_pass) save_pass();
        } catch (const std::exception& e) {
            spdlog::error("Meteor worker pass failed: {}", e.what());
        } catch (...) {
            spdlog::error("Meteor worker pass failed: unknown error");
        }
    };
    while (AppRunning) {
        pass(true);
        std::unique_lock<std::mutex> lock(workerWakeMutex);
        workerWake.wait_for(lock, std::chrono::milliseconds(100), [] { return !AppRunning; });
    }
    {
        std::unique_lock<std::mutex> lock(finalDrainMutex);
        finalDrainSignal.wait(lock, [] { return finalDrainAllowed; });
    }
    pass(false);
}

namespace {

// The saver reads the camera registries through its own small interfaces.
class RegistryCameraOutputs : public CameraOutputSource {
public:
    std::optional<EventCameraOutput> Find(int32_t camera_id) const override {
        std::optional<CameraOutputInfo> info = CameraOutputs().Find(camera_id);
        if (!info) return std::nullopt;
        return EventCameraOutput{info->output_dir, info->name, info->config_path};
    }
};

class RegistryMasks : public MaskSource {
public:
    std::shared_ptr<const Image> Get(int32_t camera_id) const override { return MaskSnapshots().Get(camera_id); }
};

}  // namespace

namespace {

// Beside the database: the data disk may be the one that refuses.
std::string HeldEventsFolder() {
    return (std::filesystem::u8path(BaseFolder) / "held_events").string();
}

}  // namespace

void MeteorWorker() {
    MeteorSaveContext context;
    context.database = DataBaseInstance;
    context.current_app_config = PublishedAppConfig;
    context.calibration_store = Calibrations.get();
    context.ui_mutex = &UiDataMutex;
    context.db_mutex = &DataBaseMutex;
    context.latest = &LatestMeteors;
    RegistryCameraOutputs outputs;
    context.outputs = &outputs;
    RegistryMasks masks;
    context.masks = &masks;
    VideoExporterClip clip(GlobalVideoExporter.get());
    context.video_exporter = &clip;
    std::unique_ptr<HostClassifier> classifier;
    if (GlobalClassifier) classifier = std::make_unique<HostClassifier>(*GlobalClassifier);
    context.classifier = classifier.get();
    KeptEvents kept;
    for (KeptEvent& event : KeptAtStart) kept.Add(std::move(event), "refused at start");
    KeptAtStart.clear();
    context.kept = &kept;
    DiskHeldEvents disk_held;
    context.disk_held = &disk_held;
    context.held_folder = HeldEventsFolder();
    context.running = &AppRunning;
    context.hooks = SaveHooksFromEnvironment();
    MeteorWorkerLoop(
        [] {
            if (auto service = CurrentRecalibrationService()) service->Tick(UnixNow());
        },
        [&context] {
            // The service may be replaced between passes; the saver uses the current one.
            std::shared_ptr<EventRecalibrationService> service = CurrentRecalibrationService();
            context.recalibration = service.get();
            SaveQueuedMeteors(GlobalMeteorQueue(), context);
            context.recalibration = nullptr;
        });
}

void RecoverEventsBeforeCameras() {
    if (!DataBaseInstance) return;
    // Events written beside the database at the last stop go to their folders first.
    const HeldImport held = ImportHeldEvents(HeldEventsFolder());
    std::vector<std::string> roots{TheAppConfig.data};
    const std::filesystem::path data = std::filesystem::u8path(TheAppConfig.data);
    for (const CameraConfig& camera : TheAppConfig.cameras) {
        if (camera.outDir.empty()) continue;
        const std::filesystem::path dir = std::filesystem::u8path(camera.outDir);
        roots.push_back((dir.is_absolute() ? dir : data / dir).string());
    }
    // A folder outside the roots (a file scan's) is walked on its own.
    roots.insert(roots.end(), held.folders.begin(), held.folders.end());
    EventRecoveryCounts counts = RecoverEventFiles(*DataBaseInstance, &DataBaseMutex, roots);
    for (KeptEvent& event : counts.waiting) KeptAtStart.push_back(std::move(event));
}

void RequestCameraStops() {
    AppRunning = false;
    WakeMeteorWorker();
    for (const auto& entry : RuntimeCameras) {
        std::shared_ptr<CamPlugin> camera = entry;
        if (!camera) continue;
        try {
            camera->RequestStop();
        } catch (const std::exception& e) {
            spdlog::error("Failed to request camera '{}' stop: {}", camera->Config().name, e.what());
        } catch (...) {
            spdlog::error("Failed to request camera '{}' stop", camera->Config().name);
        }
    }
}

bool JoinCameraBootstrap() {
    if (!CameraBootstrapThread) return true;
    try {
        if (CameraBootstrapThread->joinable()) {
            if (CameraBootstrapThread->get_id() == std::this_thread::get_id()) {
                throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
            }
            CameraBootstrapThread->join();
        }
        CameraBootstrapThread.reset();
        return true;
    } catch (const std::exception& e) {
        spdlog::error("Failed to join camera bootstrap: {}", e.what());
    } catch (...) {
        spdlog::error("Failed to join camera bootstrap");
    }
    return false;
}

void StopAllCameras() {
    for (const auto& camera : RuntimeCameras) {
        if (!camera) continue;
        try {
            camera->Stop(false);
        } catch (const std::exception& e) {
            spdlog::error("Failed to stop camera '{}': {}", camera->Config().name, e.what());
        } catch (...) {
            spdlog::error("Failed to stop camera '{}'", camera->Config().name);
        }
    }
}

void StopCameras() {
    try {
        RequestCameraStops();
    } catch (...) {
    }
    try {
        JoinCameraBootstrap();
    } catch (...) {
    }
    try {
        EndCameraRetries(nullptr);
    } catch (...) {
    }
    try {
        StopAllCameras();
    } catch (...) {
    }
}

void JoinMeteorWorker() {
    {
        std::lock_guard<std::mutex> lock(finalDrainMutex);
        finalDrainAllowed = true;
    }
    finalDrainSignal.notify_all();
    if (!MeteorWorkerThread || !MeteorWorkerThread->joinable()) return;
    if (MeteorWorkerThread->get_id() == std::this_thread::get_id()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    MeteorWorkerThread->join();
    MeteorWorkerThread.reset();
}
