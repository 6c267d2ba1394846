/*
 * Builds the JSON text of a camera's calibration and caches it until something it was built from
 * changes. UpdateConfigFragment looks up the camera, compares the current inputs with the stored
 * ones through the Same overloads, and calls BuildConfigFragment on a difference. The inputs are
 * stored only after a build that gave text, and an empty text never counts as cached, so a camera
 * that appears later is picked up on the next call.
 */
#include "ui/pages/calibration/config_fragment.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "astro/skyfit_json.h"
#include "ui/pages/calibration/camera_config_lookup.h"

namespace {

// Bit equality, so that a NaN compares equal to itself and the cache holds.
bool Same(double a, double b) {
    // Zero and minus zero differ here, which costs at most one needless rebuild.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

bool Same(const std::vector<double>& a, const std::vector<double>& b) {
    // The sizes are compared first so that memcmp stays within both buffers, and the empty case is
    // split off because data() may then be null.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool Same(const SkyFitPointing& a, const SkyFitPointing& b) {
    return SamePointingBits(a, b);
}

// A field added to the type must be added here as well, or a change of it would leave the old text
// in the cache.
bool Same(const SkyFitDistortion& a, const SkyFitDistortion& b) {
    return a.type == b.type && Same(a.params, b.params) && Same(a.params_fwd_x, b.params_fwd_x) &&
           Same(a.params_fwd_y, b.params_fwd_y) && Same(a.params_rev_x, b.params_rev_x) &&
           Same(a.params_rev_y, b.params_rev_y) && a.equal_aspect == b.equal_aspect &&
           a.force_distortion_centre == b.force_distortion_centre && a.asymmetry_corr == b.asymmetry_corr;
}

bool Same(const SkyFitSolution& a, const SkyFitSolution& b) {
    return Same(a.pointing, b.pointing) && Same(a.distortion, b.distortion) && Same(a.rms_px, b.rms_px) &&
           Same(a.rms_arcsec, b.rms_arcsec) && a.inliers == b.inliers && a.total == b.total &&
           a.converged == b.converged && Same(a.mag_lev, b.mag_lev) && Same(a.vignetting_coeff, b.vignetting_coeff) &&
           Same(a.mag_lev_stddev, b.mag_lev_stddev) && Same(a.gamma_est, b.gamma_est) &&
           Same(a.color_term, b.color_term) && a.photom_valid == b.photom_valid;
}

bool Same(const ProjectionContext& a, const ProjectionContext& b) {
    return Same(a.lat_rad, b.lat_rad) && Same(a.lon_rad, b.lon_rad) && Same(a.jd, b.jd) && a.refraction == b.refraction;
}

bool SameInputs(const FragmentInputs& in, const CalibrationPageState& s, int camera_id, const CameraConfig* camera) {
    if (in.camera_id != camera_id || in.width != s.width || in.height != s.height) return false;
    // Once this passes, camera is null exactly when none was found at the last build, so the
    // fields below are compared only for a real camera.
    if (in.camera_found != (camera != nullptr)) return false;
    if (camera && (in.active_calibration_id != camera->activeCalibrationId || in.calib_model != camera->calibModel))
        return false;
    return Same(in.context, s.proj_ctx) && Same(in.solution, s.solution);
}

}  // namespace

std::string BuildConfigFragment(const CalibrationPageState& s, int camera_id) {
    if (camera_id < 0 || s.width <= 0 || s.height <= 0) return {};
    const CameraConfig* camera = FindCameraConfig(camera_id);
    if (!camera) return {};

    // Normalising works on a copy, so exporting never alters the session's own pointing.
    SkyFitSolution solution = s.solution;
    const ProjectionContext context = s.SolutionContext();
    solution.pointing.Normalize(&context, s.width * 0.5, s.height * 0.5, &s.solution.distortion);
    const SkyFitPointing& p = solution.pointing;

    // The object keeps its keys sorted, so the order of these assignments does not affect the
    // text.
    nlohmann::json fragment = nlohmann::json::object();
    fragment["activeCalibrationId"] = camera->activeCalibrationId;
    fragment["calibCenterDec"] = p.dec0_rad;
    fragment["calibCenterRa"] = p.ra0_rad;
    fragment["calibEnabled"] = true;
    fragment["calibModel"] = camera->calibModel;
    fragment["calibRmsPx"] = solution.rms_px;
    // Roll is exported in degrees while the centre stays in radians: a roll of pi/2 becomes 90.
    fragment["calibRollDeg"] = p.roll_rad * 180.0 / 3.141592653589793;
    fragment["calibScaleX"] = p.scale_x;
    fragment["calibScaleY"] = p.scale_y;
    fragment["calibration"] = {{"enabled", true}, {"solution", WriteSolutionJson(solution)}, {"version", 1}};
    // Replacement of invalid UTF-8 keeps a damaged model name from throwing.
    return fragment.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool UpdateConfigFragment(FragmentCache& cache, const CalibrationPageState& s, int camera_id, bool force) {
    const CameraConfig* camera = camera_id >= 0 ? FindCameraConfig(camera_id) : nullptr;
    // The emptiness test comes before the comparison, because after an empty build the stored
    // inputs may still describe an older text.
    if (!force && !cache.text.empty() && SameInputs(cache.inputs, s, camera_id, camera)) return false;
    cache.text = BuildConfigFragment(s, camera_id);
    // These two are updated even when the text came out empty, so they describe the last attempt.
    cache.camera_id = camera_id;
    cache.rms_px = s.solution.rms_px;
    if (cache.text.empty()) return true;  // built again on the next call anyway
    FragmentInputs& in = cache.inputs;
    in.camera_id = camera_id;
    in.width = s.width;
    in.height = s.height;
    in.context = s.proj_ctx;
    in.solution = s.solution;
    in.camera_found = camera != nullptr;
    in.active_calibration_id = camera ? camera->activeCalibrationId : -1;
    in.calib_model = camera ? camera->calibModel : std::string();
    return true;
}
