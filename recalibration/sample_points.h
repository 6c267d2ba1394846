#pragma once
// The five sample points (centre, then the four corners) at which two
// solutions of one image are compared, split so that what depends only on
// the first solution can be kept and reused against many second ones.

#include <array>

#include "astro/projection.h"

struct SamplePoint {
    double x = 0.0;
    double y = 0.0;
};

// Centre (width/2, height/2) and the sample points in their fixed order.
struct SampleFrame {
    double cx = 0.0;
    double cy = 0.0;
    std::array<SamplePoint, 5> points{};
};

SampleFrame MakeSampleFrame(int width, int height);

// A sample point carried through the first solution: the sky place it shows,
// refracted for the context as every projection of that context sees it, and
// its pixel back through the same solution.
struct CarriedSample {
    double seen_ra_rad = 0.0;
    double seen_dec_rad = 0.0;
    double x = 0.0;
    double y = 0.0;
};

using CarriedSamples = std::array<CarriedSample, 5>;

// False on a non-finite sky place, a place the solution cannot project or a
// non-finite pixel.
bool CarrySamplePoint(const SkyFitSolution& solution, const ProjectionContext& context, double cx, double cy,
                      const SamplePoint& point, CarriedSample& carried);
bool CarrySamplePoints(const SkyFitSolution& solution, const ProjectionContext& context, const SampleFrame& frame,
                       CarriedSamples& carried);

// Pixel distance between the carried point and the same sky place seen
// through `other`; false when the projection fails or anything is not finite.
bool SampleDisplacement(const SkyFitSolution& other, double cx, double cy, const CarriedSample& carried,
                        double& distance_px);
