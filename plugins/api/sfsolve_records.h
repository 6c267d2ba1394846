/* Records of the calibration-solver calls (the structs that plugin_api.h
 * declares), byte for byte. Plain C11 so a solver plug-in can be built apart
 * from the program. Little-endian, natural x86-64 alignment; booleans are one
 * byte (the program writes 0/1, reads non-zero as true); the program writes
 * every pad byte as zero and ignores them when reading. Every pointer the
 * program hands over is valid for the duration of the call only. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "plugins/api/plugin_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One observed star. */
struct SfsolveObservation {
    int32_t id; /* what obs_id of a match refers to */
    uint8_t pad0[4];
    double x; /* refined centroid, pixels; (0, 0) is the centre of the top-left pixel */
    double y;
    double raw_x; /* where the measurement started */
    double raw_y;
    double flux; /* background-subtracted */
    double peak;
    double fwhm;
    double snr;
    uint8_t manual;
    uint8_t locked;
    uint8_t pad1[2];
    float quality; /* 0 to 1 */
    double mag;    /* 99 = unknown */
};

/* One catalogue star (the name does not travel). */
struct SfsolveCatalogStar {
    int32_t id; /* Bright Star number; what cat_id of a match refers to */
    uint8_t pad0[4];
    double ra_rad; /* J2000 */
    double dec_rad;
    float mag;
    float bv;       /* 99 = unknown */
    uint32_t color; /* 0xRRGGBB */
    uint8_t pad1[4];
};

/* One pairing; ids, not positions, tie it to the two arrays. */
struct SfsolveMatch {
    int32_t obs_id;
    int32_t cat_id;
    double weight;
    double residual_px;
    double residual_arcsec;
};

/* Site and moment; jd <= 0 means plain J2000 projection. */
struct SfsolveProjectionContext {
    double lat_rad;
    double lon_rad; /* positive east */
    double jd;
    uint8_t refraction;
    uint8_t pad0[7];
};

/* A solver's residual of one match: the i-th belongs to the i-th match. */
struct StarResidual {
    double dx; /* pixels along x */
    double dy;
    double radial_err_px;
    double angular_err_arcsec;
};

/* One per-axis coefficient list. */
typedef struct SfsolveCoefficients {
    int32_t count; /* valid values, 0 to 16 */
    uint8_t pad0[4];
    double values[16]; /* the rest are 0 when the program writes */
} SfsolveCoefficients;

typedef struct SfsolveDistortion {
    int32_t type;         /* 0 pointing only, 1 and 2 radial, 3 to 5 polynomial */
    int32_t params_count; /* 0 to 32 */
    double params[32];
    SfsolveCoefficients params_fwd_x; /* image -> ideal */
    SfsolveCoefficients params_fwd_y;
    SfsolveCoefficients params_rev_x; /* ideal -> image */
    SfsolveCoefficients params_rev_y;
    uint8_t equal_aspect;
    uint8_t force_distortion_centre;
    uint8_t asymmetry_corr;
    uint8_t pad0[5];
} SfsolveDistortion;

/* Indices into SfsolveSolution.pointing. Angles in radians, scales in arcsec/px. */
enum {
    SFSOLVE_RA0 = 0,
    SFSOLVE_DEC0 = 1,
    SFSOLVE_ROLL = 2,
    SFSOLVE_SCALE_X = 3,
    SFSOLVE_SCALE_Y = 4,
    SFSOLVE_REF_TIME_UNIX = 5,
    SFSOLVE_POS_ANGLE_REF = 6,
    SFSOLVE_ROTATION_FROM_HORIZ = 7,
    SFSOLVE_AZ_CENTER = 8,
    SFSOLVE_ALT_CENTER = 9,
    SFSOLVE_HOUR_ANGLE_REF = 10,
    SFSOLVE_F_SCALE_PX_PER_DEG = 11
};

/* A whole calibration solution. */
struct SfsolveSolution {
    double pointing[12];
    SfsolveDistortion distortion;
    double rms_px;
    double rms_arcsec;
    int32_t inliers;
    int32_t total;
    uint8_t converged;
    uint8_t pad0[7];
    double mag_lev;
    double vignetting_coeff;
    double mag_lev_stddev;
    double gamma_est;
    double color_term;
    uint8_t photom_valid;
    uint8_t pad1[7];
};

#ifdef __cplusplus
}
#endif

#if defined(__x86_64__) || defined(_M_X64)
#ifdef __cplusplus
#define SFSOLVE_ASSERT(cond) static_assert(cond, #cond)
#else
#define SFSOLVE_ASSERT(cond) _Static_assert(cond, #cond)
#endif

SFSOLVE_ASSERT(sizeof(SfsolveObservation) == 88);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, id) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, x) == 8);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, y) == 16);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, raw_x) == 24);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, raw_y) == 32);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, flux) == 40);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, peak) == 48);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, fwhm) == 56);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, snr) == 64);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, manual) == 72);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, locked) == 73);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, quality) == 76);
SFSOLVE_ASSERT(offsetof(SfsolveObservation, mag) == 80);

SFSOLVE_ASSERT(sizeof(SfsolveCatalogStar) == 40);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, id) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, ra_rad) == 8);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, dec_rad) == 16);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, mag) == 24);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, bv) == 28);
SFSOLVE_ASSERT(offsetof(SfsolveCatalogStar, color) == 32);

SFSOLVE_ASSERT(sizeof(SfsolveMatch) == 32);
SFSOLVE_ASSERT(offsetof(SfsolveMatch, obs_id) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveMatch, cat_id) == 4);
SFSOLVE_ASSERT(offsetof(SfsolveMatch, weight) == 8);
SFSOLVE_ASSERT(offsetof(SfsolveMatch, residual_px) == 16);
SFSOLVE_ASSERT(offsetof(SfsolveMatch, residual_arcsec) == 24);

SFSOLVE_ASSERT(sizeof(SfsolveProjectionContext) == 32);
SFSOLVE_ASSERT(offsetof(SfsolveProjectionContext, lat_rad) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveProjectionContext, lon_rad) == 8);
SFSOLVE_ASSERT(offsetof(SfsolveProjectionContext, jd) == 16);
SFSOLVE_ASSERT(offsetof(SfsolveProjectionContext, refraction) == 24);

SFSOLVE_ASSERT(sizeof(StarResidual) == 32);
SFSOLVE_ASSERT(offsetof(StarResidual, dx) == 0);
SFSOLVE_ASSERT(offsetof(StarResidual, dy) == 8);
SFSOLVE_ASSERT(offsetof(StarResidual, radial_err_px) == 16);
SFSOLVE_ASSERT(offsetof(StarResidual, angular_err_arcsec) == 24);

SFSOLVE_ASSERT(sizeof(SfsolveCoefficients) == 136);
SFSOLVE_ASSERT(offsetof(SfsolveCoefficients, count) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveCoefficients, values) == 8);

SFSOLVE_ASSERT(sizeof(SfsolveDistortion) == 816);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, type) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params_count) == 4);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params) == 8);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params_fwd_x) == 264);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params_fwd_y) == 400);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params_rev_x) == 536);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, params_rev_y) == 672);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, equal_aspect) == 808);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, force_distortion_centre) == 809);
SFSOLVE_ASSERT(offsetof(SfsolveDistortion, asymmetry_corr) == 810);

SFSOLVE_ASSERT(sizeof(SfsolveSolution) == 992);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, pointing) == 0);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, distortion) == 96);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, distortion.params_count) == 100);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, distortion.params_fwd_x) == 360);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, distortion.params_rev_y) == 768);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, distortion.equal_aspect) == 904);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, rms_px) == 912);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, rms_arcsec) == 920);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, inliers) == 928);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, total) == 932);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, converged) == 936);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, mag_lev) == 944);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, vignetting_coeff) == 952);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, mag_lev_stddev) == 960);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, gamma_est) == 968);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, color_term) == 976);
SFSOLVE_ASSERT(offsetof(SfsolveSolution, photom_valid) == 984);

#undef SFSOLVE_ASSERT
#endif
