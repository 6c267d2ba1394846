#include "records/camera_config.h"

bool CameraConfig::SameCamera(const CameraConfig& other) const {
    if (id >= 0 && other.id >= 0) return id == other.id;
    if (!name.empty() && name == other.name) return true;
    if (!device.empty() && device == other.device) return true;
    return false;
}
