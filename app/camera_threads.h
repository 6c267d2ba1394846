#pragma once
// The runtime cameras, the camera bootstrap thread and the meteor worker.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/cam_plugin.h"

using CameraList = std::vector<std::shared_ptr<CamPlugin>>;

// Changed only on the main thread.
extern CameraList RuntimeCameras;
// The place of the first runtime camera with `camera_id`; -1 when none.
int RuntimeCameraIndexOf(int camera_id);
extern std::unique_ptr<std::thread> CameraBootstrapThread;
extern std::unique_ptr<std::thread> MeteorWorkerThread;

// Makes a runtime camera for every configured camera (skipping repeated
// names or devices), then sets AppRunning.
void CreateRuntimeCameras(CameraList* new_cameras, const std::map<std::string, std::string>& config_paths);

// Starts every camera on a thread of its own (all under one bootstrap
// thread); a camera that cannot start is retried after 2, 5, 10, 30, then
// every 60 s, marked reconnecting meanwhile. Throws std::system_error when
// the bootstrap thread cannot be made.
void StartCameraBootstrap(const CameraList& new_cameras);
void CameraBootstrap(CameraList cameras);

// Puts a camera whose (re)start just failed on the same schedule, on a thread
// of its own, shown as reconnecting until it runs, is stopped or the station
// stops. Main thread only. Throws std::system_error when the thread cannot be
// made.
void RetryCameraStart(const std::shared_ptr<CamPlugin>& camera);
// Asks the retried `camera` (every retried camera when null) to stop and
// joins its retry. Main thread only.
void EndCameraRetries(const CamPlugin* camera);

// Saves queued meteors and ticks the recalibration service until AppRunning
// is cleared; then, once JoinMeteorWorker has been called (the cameras have
// stopped and flushed their pending meteors), saves what is queued one last
// time.
void MeteorWorker();
// The worker's loop around one tick and one save pass (either may be empty).
void MeteorWorkerLoop(const std::function<void()>& tick, const std::function<void()>& save_pass);

// The start-up recovery pass over the data folders (temporaries of
// interrupted saves, events kept on disk); before the cameras and the worker.
void RecoverEventsBeforeCameras();

// Shut-down step 1: stop requests, join of the bootstrap, then the stops.
void StopCameras();
void RequestCameraStops();
bool JoinCameraBootstrap();
void StopAllCameras();
// True once shut-down left a camera start stuck in its plug-in behind.
bool CameraStarterAbandoned();

// Shut-down step 2: lets the worker make its last pass and joins it. Throws
// std::system_error when joining fails.
void JoinMeteorWorker();
