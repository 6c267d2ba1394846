#pragma once
// A camera kept outside the database as a ".config" JSON file: the folder,
// the file names, the reader and the writer.
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/camera_config.h"
#include "records/event_recalibration_config.h"
#include "records/station_cfg.h"

// "configs" under the base folder (or under the relative "vt"), created when
// missing; errors are ignored.
std::string CameraConfigDir();
// The folder joined with the sanitised camera name and ".config".
std::string CameraConfigFilePath(const std::string& camera_name);

// Writes `camera` with `station` to `path` through a temporary file in the
// same folder, so a failure leaves any old file intact. The file is private
// to the user (it may hold a stream password). Never throws.
bool WriteCameraConfigFile(const CameraConfig& camera, const StationCfg& station, const std::string& path,
                           std::string* error = nullptr);

// Fills `camera` (and `station` when asked) from the file; missing keys keep
// the current values. On failure fields already read stay changed. Never
// throws.
bool ReadCameraConfigFile(const std::string& path, CameraConfig& camera, StationCfg* station, bool read_station,
                          std::string* error = nullptr);

nlohmann::json WriteRecalibrationConfigJson(const EventRecalibrationConfig& config);
// A value that is not an object changes nothing. Throws on a bad key.
void ReadRecalibrationConfigJson(const nlohmann::json& value, EventRecalibrationConfig& config);

// A path inside `folder` becomes relative to it (written with '\'
// separators, as on every station); others are returned unchanged.
std::string MakeConfigRelativePath(const std::string& folder, const std::string& path);
// A relative path is taken relative to `folder`; either separator is
// accepted. Empty stays empty.
std::string ResolveConfigRelativePath(const std::string& folder, const std::string& path);

// Reads every "*.config" file of CameraConfigDir; `paths_by_name` maps each
// non-empty camera name to its file. Throws std::filesystem::filesystem_error
// only when the folder itself cannot be examined or walked.
std::vector<CameraConfig> LoadCameraConfigFiles(std::unordered_map<std::string, std::string>& paths_by_name);
