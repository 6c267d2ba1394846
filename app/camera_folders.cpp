/*
 * Derives a camera's output folder from the data folder and its name, and tests the folder by
 * creating a small file there.
 */
#include "app/camera_folders.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/app_state.h"

namespace fs = std::filesystem;

std::string DefaultCameraOutputDir(const CameraConfig& config) {
    return (fs::path(TheAppConfig.data) / SanitizeCameraName(config.name)).lexically_normal().string();
}

bool TestOutputFolder(const CameraConfig& config, std::string& message) {
    const fs::path folder = DefaultCameraOutputDir(config);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        message = "mkdir failed";
        return false;
    }
    const fs::path probe = folder / ".write_test";
    {
        // The inner block closes the stream before the removal, which Windows would refuse for an
        // open file.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) {
            message = "open failed";
            return false;
        }
        out << "ok";
    }
    fs::remove(probe, ec);
    message = "ok";
    return true;
}
