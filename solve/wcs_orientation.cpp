#include <cmath>

#include "solve/match_wcs.h"

double OrientationAtPixel(const sip_t& wcs, double x, double y) {
    double ra = 0.0, dec = 0.0;
    sip_pixelxy2radec(&wcs, x, y, &ra, &dec);
    // The local derivative of the full solution (forward SIP only: its inverse
    // polynomial is an approximation), by central differences in the tangent
    // plane at (x, y), whose second axis points north.
    tan_t local = wcs.wcstan;
    local.crval[0] = ra;
    local.crval[1] = dec;
    constexpr double h = 1.0;  // pixels
    double j[2][2] = {};
    for (int axis = 0; axis < 2; ++axis) {
        double iwc[2][2] = {};
        for (int side = 0; side < 2; ++side) {
            const double step = side == 0 ? h : -h;
            double r = 0.0, d = 0.0;
            sip_pixelxy2radec(&wcs, x + (axis == 0 ? step : 0.0), y + (axis == 1 ? step : 0.0), &r, &d);
            if (!tan_radec2iwc(&local, r, d, &iwc[side][0], &iwc[side][1])) return tan_get_orientation(&wcs.wcstan);
        }
        j[0][axis] = (iwc[0][0] - iwc[1][0]) / (2.0 * h);
        j[1][axis] = (iwc[0][1] - iwc[1][1]) / (2.0 * h);
    }
    const double det = j[0][0] * j[1][1] - j[0][1] * j[1][0];
    if (!(std::fabs(det) > 0.0)) return tan_get_orientation(&wcs.wcstan);
    // North in pixels is the inverse derivative applied to (0, 1); it lies at
    // the orientation plus a quarter turn.
    const double north_x = -j[0][1] / det;
    const double north_y = j[0][0] / det;
    double orientation = std::atan2(north_y, north_x) * 57.29577951308232 - 90.0;
    if (orientation <= -180.0) orientation += 360.0;
    return orientation;
}
