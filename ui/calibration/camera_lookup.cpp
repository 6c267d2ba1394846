/*
 * Translates between list positions and configured ids by reading RuntimeCameras afresh on each
 * call. Nothing is cached, so a position found earlier may be stale once the list changes.
 */
#include "ui/calibration/camera_lookup.h"

#include "app/camera_threads.h"

int RuntimeCameraIdAt(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= RuntimeCameras.size()) return -1;
    const auto& camera = RuntimeCameras[static_cast<std::size_t>(index)];
    return camera ? camera->config.id : -1;
}

int RuntimeCameraIndexOf(int camera_id) {
    for (std::size_t i = 0; i < RuntimeCameras.size(); ++i)
        if (RuntimeCameras[i] && RuntimeCameras[i]->config.id == camera_id) return static_cast<int>(i);
    return -1;
}
