#pragma once
// Whether a new object's centre continues an earlier track end, from the
// end, the gap since it and the matching settings alone.

#include <cmath>

#include "capture/detector/detector_options.h"
#include "capture/detector/detector_types.h"

namespace Simd::Motion::Detector {

inline bool UsableDirection(bool valid, double speed, double dx, double dy) {
    return valid && std::isfinite(speed) && speed > 0 && std::isfinite(dx) && std::isfinite(dy);
}

// Without an angle tolerance: within the search radius of the end. With one:
// within 20 px of an end without direction, else near where the end's motion
// leads after `gap` seconds (`along` and `lateral` widen the box by that many
// seconds of motion) and heading away from the end within the tolerance.
bool MatchesTrackEnd(const DetectorOptions& options, const Point& p, const TrackEnd& end, double gap, double along,
                     double lateral);

// A long-gap match: the gap lies past the short-gap window and within the
// duration limit, and the end moves in a usable direction.
bool IsPersistenceMatch(const DetectorOptions& options, const Point& p, const TrackEnd& end, double gap);

// Distance from where the end leads over the allowed radius; smaller is better.
double TrackEndMatchError(const DetectorOptions& options, const Point& p, const TrackEnd& end, double gap);

}  // namespace Simd::Motion::Detector
