#pragma once
// Per camera, where its events go and which configuration file describes it.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "records/camera_config.h"

struct CameraOutputInfo {
    std::string output_dir;  // empty: the default data folder
    std::string name;
    std::string config_path;
};

class CameraOutputRegistry {
public:
    void SetLive(int32_t camera_id, CameraOutputInfo info);
    void EraseLive(int32_t camera_id);
    void SetFileDetection(int32_t camera_id, CameraOutputInfo info);
    void EraseFileDetection(int32_t camera_id);
    // A file-detection entry wins over a live one.
    std::optional<CameraOutputInfo> Find(int32_t camera_id);
    // The running camera's entry alone.
    std::optional<CameraOutputInfo> FindLive(int32_t camera_id);

private:
    std::mutex maps_mutex_;  // guards both maps
    std::unordered_map<int32_t, CameraOutputInfo> file_detection_;
    std::unordered_map<int32_t, CameraOutputInfo> live_;
};

// The process-wide registry.
CameraOutputRegistry& CameraOutputs();

// Enters a running camera in the live map; its output folder is the default.
void RegisterCameraOutput(const CameraConfig& config, const std::string& config_path);
