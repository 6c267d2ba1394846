/*
 * Settles which calibration a camera starts with and returns it as a snapshot.
 * LoadOrImportCalibrationSnapshot makes sure the camera has a row, asks the database for an active
 * id, then either loads that calibration through LoadActive or stores the embedded one through
 * ImportEmbedded. CopyEmbeddedCalibration works on configuration records only and supplies the
 * solution and size that an import needs. One mutex covers the whole decision, so two callers
 * cannot both find nothing and import twice.
 */
#include "app/calibration_loading.h"

#include "astro/calibration_snapshot.h"
#include "astro/projection.h"
#include "astro/root_fingerprint.h"
#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "store/calibration_snapshot_rows.h"
#include "store/calibration_state_service.h"
#include "records/error_out.h"

#include <exception>
#include <mutex>
#include <optional>

namespace {

std::mutex& ImportMutex() {
    static std::mutex mutex;
    return mutex;
}

bool EmbeddedPresent(const CameraConfig& camera) {
    return camera.calibEnabled && camera.embeddedCalibration.Usable();
}

bool LoadActive(CameraConfig& camera, const StationCfg& station, CalibrationStateService& state,
                CalibrationSnapshot* out, std::string* error) {
    if (!state.BuildBaseSnapshot(camera, station, out, error)) return false;
    std::optional<CameraCalibration> row = state.GetCalibration(out->calibration_id, error);
    if (!row) return false;
    // The row is refreshed from the snapshot and saved with the snapshot's fingerprint. A failed
    // write fails the load, although out is already filled by then.
    ToCalibrationRow(*out, *row);
    return state.SaveRootLineage(std::move(*row), out->root_fingerprint, error);
}

bool ImportEmbedded(CameraConfig& camera, const StationCfg& station, CalibrationStateService& state,
                    CalibrationSnapshot* out, std::string* error) {
    if (!EmbeddedPresent(camera) || camera.width <= 0 || camera.height <= 0 ||
        !IsValidCalibrationSolution(camera.embeddedCalibration.solution)) {
        return Fail(error, "no valid embedded calibration to import");
    }
    CalibrationSnapshot import;
    import.camera_id = camera.id;
    import.calibration_id = -1;
    import.width = camera.width;
    import.height = camera.height;
    import.solution = camera.embeddedCalibration.solution;
    // For 1920x1080 the centre is 960, 540. The distortion is normalised first because the
    // pointing step takes it as input.
    const double cx = camera.width * 0.5;
    const double cy = camera.height * 0.5;
    import.solution.distortion.Normalize(cx, cy);
    NormalizeStoredPointing(import.solution.pointing, station.latitude, station.longitude, cx, cy,
                            &import.solution.distortion);
    // Checked a second time because normalising has changed the solution since the first check.
    if (!IsValidCalibrationSolution(import.solution)) return Fail(error, "embedded calibration is not canonical");

    CameraCalibration row = MakeConfigImportCalibration(camera, import);
    if (!state.SaveManualCalibration(camera, std::move(row), import, {}, {}, out, error)) return false;
    // Read back what the database now holds: the new id and its lineage.
    return state.BuildBaseSnapshot(camera, station, out, error);
}

}  // namespace

bool CopyEmbeddedCalibration(const CameraConfig& from_file, CameraConfig& configured) {
    if (configured.activeCalibrationId >= 0 || configured.embeddedCalibration.Usable()) return false;
    if (!EmbeddedPresent(from_file)) return false;
    // Sizes conflict only when both are known: 1920 against 1280 is refused, while 1920 against 0
    // passes and the configured camera takes 1920 below.
    if (from_file.width > 0 && configured.width > 0 && from_file.width != configured.width) return false;
    if (from_file.height > 0 && configured.height > 0 && from_file.height != configured.height) return false;
    configured.calibEnabled = true;
    if (configured.width < 1) configured.width = from_file.width;
    if (configured.height < 1) configured.height = from_file.height;
    configured.embeddedCalibration = from_file.embeddedCalibration;
    return true;
}

bool LoadOrImportCalibrationSnapshot(CameraConfig& camera, const StationCfg& station, CalibrationStateService& state,
                                     CalibrationSnapshot* out, std::string* error) {
    std::lock_guard<std::mutex> lock(ImportMutex());
    if (error) error->clear();
    if (!out || camera.id < 0) return Fail(error, "invalid camera");
    try {
        // The row has to exist before GetCamera, whose empty result ends the load.
        state.EnsureCameraRow(camera);
        std::optional<CameraConfig> stored = state.GetCamera(camera.id, error);
        if (!stored) return false;
        std::string stateError;
        std::optional<CameraCalibrationState> row = state.GetCalibrationState(camera.id, &stateError);
        if (!stateError.empty()) return Fail(error, stateError);  // never fall back on an unreadable state
        // The calibration state outranks the camera row: a state id of 7 beats a stored 3, while a
        // missing state or an id of -1 falls back on the 3.
        const int active =
            row && row->active_calibration_id >= 0 ? row->active_calibration_id : stored->activeCalibrationId;
        if (active >= 0) {
            camera.activeCalibrationId = active;
            camera.calibEnabled = true;
        }
        // When the database names no id, the one already in the caller's record is still tried
        // before an import.
        if (camera.activeCalibrationId >= 0) return LoadActive(camera, station, state, out, error);
        return ImportEmbedded(camera, station, state, out, error);
    } catch (const std::exception& e) {
        return Fail(error, e.what());
    }
}
