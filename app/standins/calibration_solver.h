#pragma once
// Stand-in for the calibration solver selection and back-end until the
// astronomy services land.
#include <string>

#include "plugins/host/plugin_registry.h"

class CalibrationStateService;
class DataBase;
struct CalibrationSnapshot;
struct CameraConfig;
struct StationCfg;

struct SolverBackendChoice {
    const SkyFitSolverPluginEntry* entry = nullptr;
    std::string message;
};

SolverBackendChoice SelectCalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                   const std::string& configured_type, const char* env_type);
SolverBackendChoice SelectRecalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                     const std::string& configured_type);

class SkyFitSolverBackend {
public:
    bool Create(const SkyFitSolverPluginEntry& entry);
    bool Configure(const std::string& options_json);
    void Reset();
    const std::string& Type() const { return type_; }

private:
    std::string type_;
    bool created_ = false;
};

// Copies a camera file's usable embedded calibration into the configured camera.
bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured);

// Makes the camera's active calibration available; false with a reason.
bool LoadOrImportCalibrationSnapshot(DataBase* database, const CameraConfig& camera, const StationCfg& station,
                                     CalibrationStateService* state, CalibrationSnapshot* snapshot, std::string* error);
