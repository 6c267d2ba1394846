#pragma once
// The shape filter: trajectories no meteor can have (winding, or far off the
// straight line between the ends).
#include <cstdint>

#include "records/meteor.h"

struct ShapeStats {
    double path = 0.0;
    double displacement = 0.0;
    double winding = 0.0;
    double min_lateral = 0.0;  // signed cross products with the chord
    double max_lateral = 0.0;
    uint64_t count = 0;
};

ShapeStats TrajectoryShapeStats(const Simd::Motion::Detector::TrajectoryPoint* points, uint64_t n);
// Bounds grow with the frame diagonal against 1080p, within [1, 4].
double ShapeScale(const Simd::Motion::Detector::Meteor& meteor);
bool IsMeteorShapeRejected(const Simd::Motion::Detector::Meteor& meteor);
