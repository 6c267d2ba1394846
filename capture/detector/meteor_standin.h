#pragma once
// Local stand-in for the meteor record until the shared one lands; only the
// fields the detector's front half reads.

#include <cstdint>

namespace Simd::Motion::Detector {

struct MeteorBox {
    int64_t left = 2147483647;
    int64_t top = 2147483647;
    int64_t right = -2147483647;
    int64_t bottom = -2147483647;
};

struct Meteor {
    double eventTime = 0.0;
    double duration = 0.0;
    double speed = 0.0;
    double length = 0.0;
    MeteorBox box;
};

}  // namespace Simd::Motion::Detector
