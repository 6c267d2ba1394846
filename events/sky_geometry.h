#pragma once
// Sky positions, angular speed, magnitude and shower of one event from the
// camera's active calibration.
#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "records/meteor.h"
#include "imaging/image.h"

class CalibrationStore;
struct AppConfig;

// Pixel to J2000 for one event: distortion removed, the pointing carried to
// the event's moment, refraction taken out.
class EventSkyProjector {
public:
    EventSkyProjector(double cx, double cy, const SkyFitSolution& solution, const SkyFitPointing& pointing,
                      const ProjectionContext& context)
        : cx_(cx), cy_(cy), solution_(solution), pointing_(pointing), context_(context) {}
    void PixelToSky(double x, double y, double& ra, double& dec) const;

private:
    double cx_, cy_;
    const SkyFitSolution& solution_;
    const SkyFitPointing& pointing_;
    const ProjectionContext& context_;
};

// True when the sky fields were computed and written; false leaves the
// meteor untouched (no calibration, another image size, no time, ...).
bool ComputeEventSkyGeometry(Simd::Motion::Detector::Meteor& meteor, const CalibrationStore* store,
                             const AppConfig* config, const Image& event_image);
