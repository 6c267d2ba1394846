#pragma once

#include <cstdint>
#include <vector>

#include <nlohmann/json_fwd.hpp>

struct ProjectionContext;
struct SkyFitDistortion;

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
    // Whether the fit behind this pointing saw refracted places (a context with
    // a moment and refraction): it then maps pixels to where stars are seen,
    // and users take refraction out again. A fit in plain J2000 (AutoSolve's)
    // maps to true places, and nothing may be taken out. Stored as
    // "refraction" in the pointing object; files without it were read with
    // refraction, as before.
    bool refraction = true;

    // Azimuthal equidistant projection about (cx, cy) for undistorted pixels.
    void PixelToSky(double x, double y, double cx, double cy, double& ra_rad, double& dec_rad) const;
    // False (outputs untouched) for positions more than about 154 degrees off axis.
    bool SkyToPixel(double ra_rad, double dec_rad, double cx, double cy, double& x, double& y) const;
    double RotationFromHorizon(const ProjectionContext& context, double cx, double cy,
                               const SkyFitDistortion* distortion, bool remove_refraction) const;
    // Fills and reconciles the derived values; context and distortion may be null.
    void Normalize(const ProjectionContext* context, double cx, double cy, const SkyFitDistortion* distortion);
};

// Every value bit for bit (a NaN equals itself) and the same refraction flag;
// field by field, as the flag leaves padding behind it.
bool SamePointingBits(const SkyFitPointing& a, const SkyFitPointing& b);

// 0 pointing only, 1 and 2 radial, 3 to 5 polynomial.
using DistortionType = std::int32_t;

// Unpacked radial coefficient set.
struct RadialDistortionTerms {
    double centre_x_px = 0.5;
    double centre_y_px = 0.5;
    double aspect = 0.0;
    double asym_amp = 0.0;
    double asym_angle_rad = 0.0;
    double k1 = 0.0;
    double k2 = 0.0;
};

enum class DistortionSide : std::int32_t {
    kUndistort = 1,  // params_fwd_*: image -> ideal
    kDistort = 2,    // params_rev_*: ideal -> image
};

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

    // Offsets (dx, dy) from the image centre; A and B are the half width and
    // half height (a value <= 0 counts as 1).
    void Undistort(double A, double B, double& dx, double& dy) const;
    void Distort(double A, double B, double& dx, double& dy) const;
    bool RadialTerms(DistortionSide side, double A, double B, RadialDistortionTerms& terms) const;
    int FreeParamCount() const;
    void ResetParams(double A, double B, bool keep_centre);
    // Brings any stored form into the per-type layout.
    void Normalize(double A, double B);
    void RebuildFlatParams();
    // Reads a stored distortion object over this one, then normalises it.
    void ReadJson(const nlohmann::json& object);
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
    // Pointing in range (0 <= ra0 < 2 pi, |dec0| <= pi/2, scales > 0), a
    // known distortion type and every number finite; fit counts and flags
    // are not looked at.
    bool IsValid() const;
};

bool AllFinite(const std::vector<double>& values);

// 12, 13, 14 for types 3, 4, 5; otherwise 0.
int PolynomialTermCount(DistortionType type);
// a moved by multiples of 2b into [-b, b); unchanged when b <= 0.
double WrapSymmetric(double a, double b);
// Magnitude of a flux at r pixels from the image centre; 99 for no light.
double PhotometricMagnitude(double flux, double r, double mag_lev, double vignetting_coeff);
