/*
 * Plain records for a stored sky calibration, its measured stars and their catalogue matches.
 * Stars and matches point to their calibration through calibration_id, while a match finds its
 * star by equal obs_id, not by the star's row id. An id of -1 means not set.
 */
#pragma once
// Stored sky calibrations with their stars and catalogue matches.
#include <cstdint>
#include <string>

struct CameraCalibration {
    int32_t id = -1;
    int32_t camera_id = -1;
    std::string model;
    double rms_px = 0.0;
    double rms_arcsec = 0.0;
    // Radians, like center_dec, whereas roll_deg is in degrees.
    double center_ra = 0.0;
    double center_dec = 0.0;
    double roll_deg = 0.0;
    double scale_x = 0.0;
    double scale_y = 0.0;
    double ref_time = 0.0;
    int32_t inliers = 0;
    int32_t total = 0;
    std::string params_json;
    std::string created_at;
    double mag_lev = 0.0;
    double vignetting_coeff = 0.001;
    double mag_lev_stddev = 0.0;
    double gamma_est = 1.0;
    double color_term = 0.0;
    int32_t photom_valid = 0;
    int32_t auto_generated = 0;
    int32_t parent_calibration_id = -1;
    std::string root_fingerprint;
    std::string source_kind;
    int32_t source_event_id = -1;
    std::string source_image_path;
    // When both dimensions are 0, ParseCalibrationSnapshot uses the camera's current size;
    // otherwise both must be positive.
    int32_t image_width = 0;
    int32_t image_height = 0;
    std::string quality_json;
};

struct CameraCalibrationStar {
    int32_t id = -1;
    int32_t calibration_id = -1;
    int32_t obs_id = -1;
    double x = 0.0;
    double y = 0.0;
    double raw_x = 0.0;
    double raw_y = 0.0;
    double flux = 0.0;
    double fwhm = 0.0;
    double snr = 0.0;
    int32_t manual = 1;
    int32_t locked = 0;
    float quality = 0.0f;
};

struct CameraCalibrationMatch {
    int32_t id = -1;
    int32_t calibration_id = -1;
    int32_t obs_id = -1;
    int32_t catalog_id = -1;
    double weight = 1.0;
    double residual_dx = 0.0;
    double residual_dy = 0.0;
    double residual_px = 0.0;
    double residual_arcsec = 0.0;
};
