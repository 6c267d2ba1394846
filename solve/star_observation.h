#pragma once

#include <cstdint>

// One measured star. Positions in pixels, (0, 0) the centre of the top-left pixel.
struct StarObservation {
    std::int32_t id = -1;  // unique within one list; extraction numbers from 1
    double x = 0.0;        // refined centroid
    double y = 0.0;
    double raw_x = 0.0;  // where the measurement started (simplexy peak, clicked point)
    double raw_y = 0.0;
    double flux = 0.0;  // background-subtracted aperture sum
    double peak = 0.0;  // highest aperture value, background included
    double fwhm = 0.0;
    double snr = 0.0;
    bool manual = true;  // every measurement sets it; extraction clears it
    bool locked = false;
    float quality = 0.0f;  // 0 to 1
    double mag = 99.0;     // 99 = unknown
};
