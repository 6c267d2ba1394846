#pragma once
// Stand-in for the runtime camera until capture lands: it holds its
// configuration and cannot start, so it is listed as offline.
#include <atomic>

#include "app/config/camera_config.h"
#include "plugins/host/plugin_registry.h"

class CamPlugin {
 public:
  CamPlugin(CameraConfig config, const CameraPluginEntry* entry) : config_(std::move(config)), entry_(entry) {}
  virtual ~CamPlugin() = default;

  const CameraConfig& Config() const { return config_; }
  virtual bool ResetStopRequest() { return !stop_requested_.exchange(false); }
  virtual bool Start() { return false; }
  virtual void RequestStop() { stop_requested_ = true; }
  virtual void Stop(bool) {}

  std::atomic<bool> detecting{false};

 private:
  CameraConfig config_;
  const CameraPluginEntry* entry_;
  std::atomic<bool> stop_requested_{false};
};
