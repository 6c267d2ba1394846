/*
 * Fills a configured camera's missing calibration from its camera file; loading a stored
 * calibration reports that the state is unavailable.
 */
#include "app/standins/calibration_solver.h"

#include "records/camera_config.h"
#include "astro/calibration_snapshot.h"

// All checks come before the first write, so false leaves `configured` untouched. A calibration it
// already has, active or embedded, is never overwritten.
bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured) {
    if (configured.activeCalibrationId >= 0 || configured.embeddedCalibration.Usable()) return false;
    if (!from_file.calibEnabled || !from_file.embeddedCalibration.Usable()) return false;
    // Sizes conflict only when both are known: a configured 0x1080 accepts a file's 1920x1080 and
    // takes over the width 1920 below.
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
