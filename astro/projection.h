#pragma once

#include "astro/skyfit_solution.h"

// Observing circumstances of one image. jd <= 0: plain J2000 projection,
// nothing carried in time, no refraction, no horizon values.
struct ProjectionContext {
    double lat_rad = 0.0;
    double lon_rad = 0.0;
    double jd = 0.0;
    bool refraction = false;
};

// Angle moved by whole turns into (-pi, pi].
double WrapPi(double angle_rad);

// Refracts the position first when the context has a moment and refraction.
// Distortion is left to the caller.
bool ProjectJ2000ToPixel(const SkyFitPointing& pointing, const ProjectionContext& context, double ra_rad,
                         double dec_rad, double cx, double cy, double& x, double& y);

void PixelToHorizontal(double cx, double cy, const SkyFitDistortion* distortion, const SkyFitPointing& pointing,
                       bool remove_refraction, const ProjectionContext& context, double x, double y, double& alt_rad,
                       double& az_rad);

// The pointing of a camera fixed on its mount, carried to the context's moment.
void RotatePointingToTime(const SkyFitPointing& source, const ProjectionContext& context, double cx, double cy,
                          SkyFitPointing& out, const SkyFitDistortion* distortion);
