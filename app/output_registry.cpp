/*
 * Keeps two maps from camera id to output details, one for running cameras and one for file
 * detection, behind a single mutex. Setting an id again replaces its entry, and erasing an unknown
 * id does nothing.
 */
#include "app/output_registry.h"

void CameraOutputRegistry::SetLive(int32_t camera_id, CameraOutputInfo info) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    live_[camera_id] = std::move(info);
}

void CameraOutputRegistry::EraseLive(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    live_.erase(camera_id);
}

void CameraOutputRegistry::SetFileDetection(int32_t camera_id, CameraOutputInfo info) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    file_detection_[camera_id] = std::move(info);
}

void CameraOutputRegistry::EraseFileDetection(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    file_detection_.erase(camera_id);
}

// Returns a copy, so the caller can use it after the lock is gone, even if another thread erases
// the entry.
std::optional<CameraOutputInfo> CameraOutputRegistry::Find(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    if (auto it = file_detection_.find(camera_id); it != file_detection_.end()) return it->second;
    if (auto it = live_.find(camera_id); it != live_.end()) return it->second;
    return std::nullopt;
}

std::optional<CameraOutputInfo> CameraOutputRegistry::FindLive(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(maps_mutex_);
    if (auto it = live_.find(camera_id); it != live_.end()) return it->second;
    return std::nullopt;
}

// Built on first use; the language makes that initialisation thread-safe.
CameraOutputRegistry& CameraOutputs() {
    static CameraOutputRegistry registry;
    return registry;
}

void RegisterCameraOutput(const CameraConfig& config, const std::string& config_path) {
    // The empty first field is the output folder, meaning the default one.
    CameraOutputs().SetLive(config.id, CameraOutputInfo{std::string(), config.name, config_path});
}
