#pragma once
// The figures on which a promotion compares a candidate with its base
// calibration, and the readers of the candidate's stored payloads. Every
// reader refuses by throwing (std::invalid_argument or the JSON library's
// own errors).
#include "store/calibration_records.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

struct PromotionSolution {
    double ra0_rad = 0.0;
    double dec0_rad = 0.0;
    double roll_rad = 0.0;
    double scale_x = 0.0;
    double scale_y = 0.0;
    double ref_time_unix = 0.0;
    double pos_angle_ref_rad = 0.0;
    double rotation_from_horiz_rad = 0.0;
    double az_center_rad = 0.0;
    double alt_center_rad = 0.0;
    double hour_angle_ref_rad = 0.0;
    double f_scale_px_per_deg = 0.0;
    int32_t type = 0;
    std::vector<double> params;
    std::vector<double> params_fwd_x;
    std::vector<double> params_fwd_y;
    std::vector<double> params_rev_x;
    std::vector<double> params_rev_y;
    bool equal_aspect = true;
    bool force_distortion_centre = false;
    bool asymmetry_corr = false;
    double rms_px = 0.0;
    double rms_arcsec = 0.0;
    int32_t inliers = 0;
    int32_t total = 0;
    double mag_lev = 0.0;
    double vignetting_coeff = 0.001;
    double mag_lev_stddev = 0.0;
    double gamma_est = 1.0;
    double color_term = 0.0;
    bool photom_valid = false;
    bool converged = false;
};

PromotionSolution ReadBaseCalibrationSolution(const CameraCalibration& base);
PromotionSolution ReadCandidateSolution(const nlohmann::json& solutionDocument);
std::vector<CameraCalibrationStar> ReadCandidateObservations(const nlohmann::json& details);
std::vector<CameraCalibrationMatch> ReadCandidateMatches(const nlohmann::json& details);

// Types 0 to 5 are brought to their canonical layout; others throw.
void NormalizeSolutionDistortion(PromotionSolution& solution);

bool IsSolutionFinite(const PromotionSolution& solution);
// Scales, lens distortion and photometry are exactly equal.
bool SameFixedTerms(const PromotionSolution& a, const PromotionSolution& b);

// The "solution" member when it is an object, else the document itself.
const nlohmann::json& SolutionObject(const nlohmann::json& document);
