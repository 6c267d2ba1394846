#include "app/standins/calibration_solver.h"

#include "records/camera_config.h"
#include "astro/calibration_snapshot.h"

SolverBackendChoice SelectCalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                   const std::string& configured_type, const char* env_type) {
    SolverBackendChoice choice;
    if (env_type && *env_type) {
        if ((choice.entry = FindPluginEntry(solvers, env_type))) return choice;
        choice.message +=
            "Requested calibration solver backend '" + std::string(env_type) + "' from environment not found";
    }
    if (!configured_type.empty()) {
        if ((choice.entry = FindPluginEntry(solvers, configured_type))) return choice;
        if (!choice.message.empty()) choice.message += "; ";
        choice.message += "Requested calibration solver backend '" + configured_type + "' from config not found";
    }
    choice.entry = FindPluginEntry(solvers, "DEFAULT");
    return choice;
}

SolverBackendChoice SelectRecalibrationSolverBackend(const SkyFitSolverRegistry& solvers,
                                                     const std::string& configured_type) {
    SolverBackendChoice choice;
    if (!configured_type.empty()) {
        choice.entry = FindPluginEntry(solvers, configured_type);
        if (!choice.entry) {
            choice.message = "Configured automatic recalibration solver backend '" + configured_type + "' not found";
        }
        return choice;
    }
    choice.entry = FindPluginEntry(solvers, "DEFAULT");
    if (!choice.entry) choice.message = "Automatic recalibration DEFAULT solver backend not found";
    return choice;
}

bool SkyFitSolverBackend::Create(const SkyFitSolverPluginEntry& entry) {
    type_ = entry.type;
    created_ = true;
    return true;
}

bool SkyFitSolverBackend::Configure(const std::string&) {
    return created_;
}

void SkyFitSolverBackend::Reset() {
    created_ = false;
    type_.clear();
}

bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured) {
    if (configured.activeCalibrationId >= 0 || configured.embeddedCalibration.Usable()) return false;
    if (!from_file.calibEnabled || !from_file.embeddedCalibration.Usable()) return false;
    if (from_file.width > 0 && configured.width > 0 && from_file.width != configured.width) return false;
    if (from_file.height > 0 && configured.height > 0 && from_file.height != configured.height) return false;
    configured.calibEnabled = true;
    if (configured.width < 1) configured.width = from_file.width;
    if (configured.height < 1) configured.height = from_file.height;
    configured.embeddedCalibration = from_file.embeddedCalibration;
    return true;
}

bool LoadOrImportCalibrationSnapshot(DataBase*, const CameraConfig&, const StationCfg&, CalibrationStateService*,
                                     CalibrationSnapshot*, std::string* error) {
    if (error) *error = "calibration_state_unavailable";
    return false;
}
