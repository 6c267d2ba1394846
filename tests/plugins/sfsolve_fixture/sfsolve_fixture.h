#pragma once
// Where the test solver plug-in is built. Link a test with the CMake function
// vt_uses_sfsolve_fixture(<target>) and load a folder with PluginManager:
//   SfsolveFixtureDir()        sfsolve_fixture.so, type "DEFAULT", minor 2
//   SfsolveFixtureMinor1Dir()  its twin without the fixed-scale slot (minor 1)
//
// The solver predicts each catalogue star exactly as the host projects it
// (RotatePointingToTime, ProjectJ2000ToPixel, Distort about (cx, cy)) and fits
// by damped least squares:
//   solve_pointing              ra0, dec0, roll, one scale (x and y alike)
//   solve_distortion            the record's distortion type with the pointing;
//                               both directions (the undistort side fitted to
//                               invert the distort side over the image)
//   solve_pointing_fixed_scale  ra0, dec0, roll only; all else bit-equal
//   solve_photometry            mag_lev, and each matched observation's mag
//   compute_residuals           (dx, dy) = projected catalogue position minus
//                               observed position; NaN for a star that cannot
//                               be projected
// Options (configure JSON): "fail": text (every solve fails with it),
// "fail_types": [types] (distortion solves of these types fail),
// "reject_configure": text (configure fails with it), "fixed_scale_x": number
// (the fixed-scale solve also moves scale_x by it), "fixed_unconverged": true
// (the fixed-scale solve succeeds with converged unset), "residual_fail": text
// (residual calls only fail with it), "residual_override": [dx, dy, radial,
// angular] (every residual returned is this one; null is NaN),
// "residual_count_delta": n (the residual count reported is off by n).
#include <string>

inline std::string SfsolveFixtureDir() {
    return std::string(VT_SFSOLVE_FIXTURE_DIR) + "/minor2";
}

inline std::string SfsolveFixtureMinor1Dir() {
    return std::string(VT_SFSOLVE_FIXTURE_DIR) + "/minor1";
}
