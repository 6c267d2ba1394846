// A camera's active calibration row turned into its snapshot.
#include "store/calibration_snapshot_rows.h"
#include "store/calibration_state_service.h"

#include <exception>

// Loads the row named by the camera's active id and hands it to the parser, which writes the
// snapshot. Standard exceptions from either step become false with their text, and a null error
// pointer only loses the message.
bool CalibrationStateService::BuildBaseSnapshot(const CameraConfig& camera, const StationCfg& station,
                                                CalibrationSnapshot* out, std::string* error) {
    if (error) error->clear();
    // A negative id means the camera is unsaved or has no active calibration, so no row is looked
    // up.
    if (!out || camera.id < 0 || camera.activeCalibrationId < 0) {
        if (error) *error = "no active formal calibration";
        return false;
    }
    try {
        std::string reason;
        std::optional<CameraCalibration> row = GetCalibration(camera.activeCalibrationId, &reason);
        if (!row) {
            if (error) *error = reason;
            return false;
        }
        return ParseCalibrationSnapshot(*row, camera, station, *out, error);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}
