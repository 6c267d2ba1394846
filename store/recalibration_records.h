/*
 * Three plain records that refer to each other by integer ids: a candidate names its night, a
 * night names its selected candidate and a promoted calibration, and the state row names a
 * camera's active, previous and pending calibrations. Id fields start at -1.
 */
#pragma once
// Per-camera and per-night state of automatic recalibration.
#include <cstdint>
#include <string>

// At most one row per camera; keyed by the camera's id.
struct CameraCalibrationState {
    int32_t camera_id = -1;
    int32_t active_calibration_id = -1;
    int32_t previous_calibration_id = -1;
    int32_t pending_calibration_id = -1;
    std::string root_fingerprint;
    std::string incarnation_id;
    std::string updated_at;
};

// The schema allows one row per camera_id, camera_incarnation_id and night_key, so a camera with a
// new incarnation can have its own row for the same date.
struct CameraAutoCalibrationNight {
    int32_t id = -1;
    int32_t camera_id = -1;
    std::string camera_incarnation_id;
    std::string night_key;
    int32_t base_calibration_id = -1;
    std::string root_fingerprint;
    // The schema repeats this default; change both together.
    std::string state = "Collecting";
    double started_at = 0.0;
    double ended_at = 0.0;
    int32_t processed_count = 0;
    int32_t qualified_count = 0;
    int32_t rejected_count = 0;
    int32_t queue_drop_count = 0;
    int32_t selected_candidate_id = -1;
    int32_t promoted_calibration_id = -1;
    std::string final_reason;
    std::string solver_type;
    int32_t solver_api_minor = 0;
    std::string report_path;
    std::string report_status;
};

// Measured figures start at zero, so a zero alone does not show whether the figure was ever
// computed.
struct CameraAutoCalibrationCandidate {
    int32_t id = -1;
    int32_t night_id = -1;
    int32_t camera_id = -1;
    int32_t event_id = -1;
    double event_time = 0.0;
    std::string image_path;
    int32_t image_width = 0;
    int32_t image_height = 0;
    double masked_fraction = 0.0;
    double background_median = 0.0;
    double background_mad = 0.0;
    double saturated_fraction = 0.0;
    int32_t detected_star_count = 0;
    int32_t match_count = 0;
    int32_t inlier_count = 0;
    double inlier_ratio = 0.0;
    int32_t grid_cell_count = 0;
    double base_validation_rms_px = 0.0;
    double train_rms_px = 0.0;
    double validation_rms_px = 0.0;
    double validation_p90_px = 0.0;
    double validation_max_px = 0.0;
    double center_shift_px = 0.0;
    double edge_shift_px = 0.0;
    int32_t cluster_id = -1;
    double rank_score = 0.0;
    std::string status;
    std::string reject_reason;
    std::string solution_json;
    std::string quality_json;
    std::string details_json;
    std::string created_at;
};
