/*
 * Works out a camera's folder, creates it and opens it, stopping at the first step that fails. An
 * empty folder name ends the call without a log line; the other failures are logged with path and
 * cause.
 */
#include "ui/pages/live/output_folder.h"

#include <spdlog/spdlog.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "app/camera_folders.h"
#include "platform/open_folder.h"

bool OpenCameraOutputFolder(const CameraConfig& config) {
    const std::string folder = DefaultCameraOutputDir(config);
    if (folder.empty()) return false;
    std::error_code ec;
    // Creates missing parents too. An existing folder is no error, and the error_code form reports
    // failures without throwing.
    std::filesystem::create_directories(std::filesystem::path(folder), ec);
    if (ec) {
        spdlog::error("LivePage: output folder not created path={} error={}", folder, ec.message());
        return false;
    }
    std::string error;
    if (!platform::OpenFolder(folder, &error)) {
        spdlog::error("LivePage: output folder not opened path={} error={}", folder, error);
        return false;
    }
    return true;
}
