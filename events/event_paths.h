#pragma once
// Where one event's files go: the camera's root, the dated folder and the
// base name shared by the picture, crops, sidecar and clip.
#include <cstdint>
#include <optional>
#include <string>

#include "records/meteor.h"

struct AppConfig;

// A camera's output settings, copied from the camera registry.
struct EventCameraOutput {
    std::string output_dir;   // absolute, relative to the data folder, or empty
    std::string name;         // display name, possibly empty
    std::string config_path;  // the camera's ".config" file, possibly empty
};

// Read access to the camera registry: the live-camera entry, overridden by a
// file-detection job's entry for the same id. Implementations copy under
// their own lock.
class CameraOutputSource {
public:
    virtual ~CameraOutputSource() = default;
    virtual std::optional<EventCameraOutput> Find(int32_t camera_id) const = 0;
};

struct MeteorOutputPaths {
    std::string folder;  // empty when the event cannot be stored
    std::string root;
    std::string camera_tag;
    std::string file_tag;
    std::string layout;
    std::string subdir_format;
    EventCameraOutput camera;
};

// Makes the event's folder (and copies the camera's configuration file into
// it once per folder and run). Throws DiskRefusedError when the data disk
// refuses the folder (full, over quota, read-only), else may throw
// std::filesystem::filesystem_error.
MeteorOutputPaths BuildEventOutputPaths(const Simd::Motion::Detector::Meteor& meteor, const AppConfig& config,
                                        double event_time, const CameraOutputSource* outputs);

// The same paths, without making anything.
MeteorOutputPaths PlanEventOutputPaths(const Simd::Motion::Detector::Meteor& meteor, const AppConfig& config,
                                       double event_time, const CameraOutputSource* outputs);

// The dated folder under root; creates nothing. A custom format that would
// leave the root (a ".." segment or an absolute part) gives root/YYYYMMDD.
std::string ApplyFolderLayout(const std::string& root, const std::string& layout, const std::string& subdir_format,
                              int64_t t);

std::string ReplaceAllOccurrences(std::string text, const std::string& search, const std::string& replacement);

// folder/"YYYYMMDD_HHMMSS_<file tag>_<id>", without extension.
std::string MeteorBaseName(const Simd::Motion::Detector::Meteor& meteor, const MeteorOutputPaths& paths, int32_t id);

// Forgets which folders received a configuration copy (a new run).
void ResetCameraConfigCopies();
