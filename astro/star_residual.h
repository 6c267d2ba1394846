#pragma once
// The fitted residual of one catalogue match; the i-th residual of a list
// belongs to the i-th match. Plain layout: solver plug-ins fill arrays of it.

struct StarResidual {
    double dx = 0.0;  // projected catalogue position minus observed position, pixels
    double dy = 0.0;
    double radial_err_px = 0.0;
    double angular_err_arcsec = 0.0;
};
