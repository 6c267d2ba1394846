#pragma once

#include <cstdint>
#include <vector>

// Where the camera points. Angles in radians, scales in arcsec/px.
// Fields from pos_angle_ref_rad on are derived; Normalize fills them.
struct SkyFitPointing {
  double ra0_rad = 0.0;
  double dec0_rad = 0.0;
  double roll_rad = 0.0;
  double scale_x = 1.0;
  double scale_y = 1.0;
  double ref_time_unix = 0.0;
  double pos_angle_ref_rad = 0.0;
  double rotation_from_horiz_rad = 0.0;
  double az_center_rad = 0.0;
  double alt_center_rad = 0.0;
  double hour_angle_ref_rad = 0.0;
  double f_scale_px_per_deg = 0.0;
};

// 0 pointing only, 1 and 2 radial, 3 to 5 polynomial.
using DistortionType = std::int32_t;

struct SkyFitDistortion {
  DistortionType type = 0;
  std::vector<double> params;        // flat copy of the distort-side coefficients
  std::vector<double> params_fwd_x;  // image -> ideal
  std::vector<double> params_fwd_y;
  std::vector<double> params_rev_x;  // ideal -> image
  std::vector<double> params_rev_y;
  bool equal_aspect = true;
  bool force_distortion_centre = false;
  bool asymmetry_corr = false;
};

struct SkyFitSolution {
  SkyFitPointing pointing;
  SkyFitDistortion distortion;
  double rms_px = 0.0;
  double rms_arcsec = 0.0;
  std::int32_t inliers = 0;
  std::int32_t total = 0;
  bool converged = false;
  double mag_lev = 0.0;
  double vignetting_coeff = 0.001;
  double mag_lev_stddev = 0.0;
  double gamma_est = 1.0;
  double color_term = 0.0;
  bool photom_valid = false;

  SkyFitSolution() = default;

  // Every double of the record is neither infinite nor NaN.
  bool IsFinite() const;
  // The terms a pointing-only solve must leave untouched are bit-equal (IEEE ==).
  bool SameFixedTerms(const SkyFitSolution& other) const;
};

bool AllFinite(const std::vector<double>& values);
