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

// The context of a site given in degrees (as a station stores it) at a moment
// in Unix seconds; a moment not above zero gives no moment (jd 0).
ProjectionContext SiteContext(double lat_deg, double lon_deg, double unix_time, bool refraction);

// Whether a fit in this context sees refracted places: a moment and refraction.
bool SeesRefraction(const ProjectionContext& context);

// The context's site and moment, refracting exactly when the pointing's fit
// saw refracted places: the one way to project, turn or normalise a solution.
ProjectionContext ContextForPointing(ProjectionContext context, const SkyFitPointing& pointing);

// Normalises a stored pointing for a site in degrees at its own reference
// moment (without a context when it has none), as its fit saw refraction.
void NormalizeStoredPointing(SkyFitPointing& pointing, double lat_deg, double lon_deg, double cx, double cy,
                             const SkyFitDistortion* distortion);

// Angle moved by whole turns into (-pi, pi].
double WrapPi(double angle_rad);

// The same mapping written in its canonical ranges: ra0 in [0, 2pi), dec0 in
// [-pi/2, pi/2] (a centre written beyond a pole is folded back, turning ra0
// and the roll by half a turn), roll in (-pi, pi] with pos_angle_ref_rad equal
// to it. False, and nothing changed, when ra0, dec0 or the roll is not finite.
bool CanonicalizePointing(SkyFitPointing& pointing);

// Whether ra0, dec0 and the roll lie in those ranges.
bool IsCanonicalPointing(const SkyFitPointing& pointing);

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
