/*
 * Brings the mask snapshot, the list of running cameras and the output registry in line with one
 * camera; start-up uses the mask step alone, a replacement all of them.
 */
#include "app/camera_publish.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "app/camera_threads.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"

namespace {

// Gray8 pixels whose last row ends inside a 64-bit byte count.
bool IsValidMask(const Image& m) {
    if (m.width == 0 || m.height == 0 || m.format != ImageFormatGray8 || m.stride <= 0) return false;
    const uint64_t stride = static_cast<uint64_t>(m.stride);
    if (stride < m.width) return false;
    constexpr uint64_t kMax = ~uint64_t(0);
    // Tests (height - 1) * stride + width without overflowing: 1920x1080 with stride 2048 needs
    // 1079 * 2048 + 1920 = 2211712 bytes. The checks above rule out a zero divisor.
    if (m.height - 1 > (kMax - m.width) / stride) return false;
    if (m.height > kMax / m.width) return false;
    return true;
}

}  // namespace

void PublishMaskSnapshot(const Cam& camera, const char* kind) {
    const Image& mask = camera.Mask();
    const int32_t id = camera.Config().id;
    // No data and no size means no mask; a size without data falls through to the warning.
    if (!mask.data && mask.width == 0 && mask.height == 0) {
        MaskSnapshots().Erase(id);
        return;
    }
    if (!mask.data || !IsValidMask(mask)) {
        MaskSnapshots().Erase(id);
        spdlog::warn("{} '{}' mask is invalid", kind, camera.Config().name);
        return;
    }
    if (!MaskSnapshots().Publish(id, mask, mask.width))
        spdlog::warn("{} '{}' mask snapshot publication failed; keeping the previous snapshot", kind,
                     camera.Config().name);
}

void PublishCameraMask(const std::shared_ptr<CamPlugin>& camera, const std::string& config_path) {
    if (!camera) return;
    PublishMaskSnapshot(*camera);
    // Looks for the same object, so publishing a camera again does not list it twice.
    if (std::find(RuntimeCameras.begin(), RuntimeCameras.end(), camera) == RuntimeCameras.end())
        RuntimeCameras.push_back(camera);
    RegisterCameraOutput(camera->Config(), config_path);
}
