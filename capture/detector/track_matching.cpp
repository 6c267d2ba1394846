// Matching a new object's centre against the ends of earlier tracks.

#include "capture/detector/track_matching.h"

#include <algorithm>
#include <cmath>

namespace Simd::Motion::Detector {

bool MatchesTrackEnd(const DetectorOptions& options, const Point& p, const TrackEnd& e, double gap, double along,
                     double lateral) {
    const int64_t r = options.PersistenceSearchRadius;
    const int64_t dx = p.x - e.x, dy = p.y - e.y;
    const int64_t d2 = dx * dx + dy * dy;
    // With no angle tolerance, distance alone decides, compared as squares: a radius of 30 accepts
    // dx=18, dy=24, since 324+576=900.
    if (!(options.persistenceAngleTol > 0)) return d2 <= r * r;
    if (!e.dirValid) return d2 <= 400;
    const double R = static_cast<double>(r);
    const double qx = static_cast<double>(e.x) + e.speed * gap * e.dirX;
    const double qy = static_cast<double>(e.y) + e.speed * gap * e.dirY;
    const double rx = static_cast<double>(p.x) - qx, ry = static_cast<double>(p.y) - qy;
    // Splits the miss from the predicted point into a part along the motion and a squared part
    // across it, which needs dirX, dirY to have unit length. The max absorbs rounding below zero.
    const double u = rx * e.dirX + ry * e.dirY;
    if (std::abs(u) > e.speed * along * gap + R) return false;
    const double lat2 = std::max(rx * rx + ry * ry - u * u, 0.0);
    const double latLimit = e.speed * lateral * gap + R;
    if (lat2 > latLimit * latLimit) return false;
    const double d = std::sqrt(static_cast<double>(d2));
    // Under 5 px the heading says little, and returning here also keeps a zero d out of the
    // division.
    if (d < 5) return true;
    const double cosTol = std::cos(static_cast<double>(options.persistenceAngleTol) * M_PI / 180.0);
    return (e.dirX * static_cast<double>(dx) + e.dirY * static_cast<double>(dy)) / d >= cosTol;
}

bool IsPersistenceMatch(const DetectorOptions& options, const Point& p, const TrackEnd& e, double gap) {
    const double limit = PendingHoldSeconds(options);
    if (limit <= 0) return false;
    // The lower bound is exclusive: with a remove time of 0.2 s, the gap must exceed 1 s.
    if (!(std::max(5 * options.TrackingRemoveTime, 0.0) < gap && gap <= limit)) return false;
    if (!(options.persistenceAngleTol > 0)) return false;
    if (!UsableDirection(e.dirValid, e.speed, e.dirX, e.dirY)) return false;
    return MatchesTrackEnd(options, p, e, gap, 0.5, 0.0);
}

double TrackEndMatchError(const DetectorOptions& options, const Point& p, const TrackEnd& e, double gap) {
    const double r = std::max(options.PersistenceSearchRadius, 1);
    const double px = static_cast<double>(p.x), py = static_cast<double>(p.y);
    if (UsableDirection(e.dirValid, e.speed, e.dirX, e.dirY)) {
        // The allowance grows with the predicted travel. At speed 100, gap 1 and radius 20 it is
        // 70, so a miss of 35 px scores 0.5.
        const double h = std::max(gap, 0.0) * e.speed;
        return std::hypot(px - (static_cast<double>(e.x) + h * e.dirX), py - (static_cast<double>(e.y) + h * e.dirY)) /
               (0.5 * h + r);
    }
    return std::hypot(px - static_cast<double>(e.x), py - static_cast<double>(e.y)) / r;
}

}  // namespace Simd::Motion::Detector
