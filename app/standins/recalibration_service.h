#pragma once
// Stand-in for automatic recalibration and the meteor saver until event
// output lands.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "app/config/camera_config.h"
#include "app/config/station_cfg.h"
#include "plugins/host/plugin_registry.h"

class CalibrationStateService;
class CalibrationStore;
class DataBase;
struct AppConfig;

struct EventRecalibrationStatus {
  int32_t camera_id = -1;
  std::string state = "Unknown";
  std::string last_reason;
};

class EventRecalibrationService {
 public:
  EventRecalibrationService(CalibrationStateService* state, CalibrationStore* store, StationCfg station,
                            std::vector<CameraConfig> cameras, SkyFitSolverPluginEntry solver, std::string options);
  ~EventRecalibrationService();

  bool Start(std::string* error);
  void Stop(int timeout_ms);
  void Tick(double unix_time);
  EventRecalibrationStatus GetCameraStatus(int32_t camera_id) const;
  void UpdateCameraConfig(const CameraConfig& camera);
  bool InvalidateCamera(int32_t camera_id, const std::string& reason, std::string* error,
                        const CameraConfig* replacement);
  void ResetCamera(int32_t camera_id);

 private:
  mutable std::mutex state_mutex_;
  std::vector<CameraConfig> cameras_;
  bool running_ = false;
};

// Recently saved meteors shown by the UI (guarded by UiDataMutex).
struct LatestMeteorList {
  std::vector<int32_t> ids;
};
extern std::mutex UiDataMutex;
extern LatestMeteorList LatestMeteors;

struct MeteorSaveContext {
  DataBase* database = nullptr;
  void* classifier = nullptr;
  void* video_exporter = nullptr;
  AppConfig* config = nullptr;
  CalibrationStore* calibration_store = nullptr;
  EventRecalibrationService* recalibration = nullptr;
  void* mask_registry = nullptr;
  int32_t default_diagnostics = 0;
  std::string default_diagnostics_dir;
  std::mutex* ui_data_mutex = nullptr;
  std::mutex* database_mutex = nullptr;
  LatestMeteorList* latest_meteors = nullptr;
};

// Saves every queued meteor; nothing is queued until capture lands.
void SaveQueuedMeteors(const MeteorSaveContext& context);
