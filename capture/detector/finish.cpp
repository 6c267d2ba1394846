// End of a file scan: every open track is decided and every waiting meteor
// released or rejected, so nothing stays behind in the detector.

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

MeteorList Detector::Finish() {
    MeteorList result;
    // The chains are brought up to date first, because DecideMeteor judges a track by its chain's
    // points as well as its own.
    for (auto& object : tracking_.objects) SyncObjectToChain(*object);
    tracking_.finishedObjects.clear();
    for (auto& holder : tracking_.objects) {
        Object& o = *holder;
        const size_t points = o.trajectory.size();
        if (o.state == kDeleted) {
            log->trace("[FIN] t={:.3f} Obj#{} already Deleted traj={}", intake_.currentTime, o.id, points);
            tracking_.finishedObjects.push_back(holder);
        } else if ((o.state == kMoving || o.state == kConfirmed) && points >= 2) {
            const double duration = o.trajectory.back()->time - o.startTime;
            if (duration > options.DurationLimit) {
                o.reason = kReasonDuration;
                RecordTrackEnd(&o, false);
                log->trace("[FIN] Obj#{} REJECT_DURATION dur={:.3f}s traj={}", o.id, duration, points);
            } else {
                RecordTrackEnd(&o, true);
                // Null means rejected or staged with its chain. A staged meteor is still waiting
                // and can only reach the result through readyMeteors below.
                if (auto meteor = DecideMeteor(o, "finish")) result.push_back(std::move(meteor));
            }
            tracking_.finishedObjects.push_back(holder);
        } else if (o.state == kMoving && points == 1) {
            // A rescued track puts its meteor straight into result. Rescued or not, its end is
            // recorded with false below.
            if (!RescueShortTrack(o, "FIN", result)) {
                o.reason = kReasonTooShort;
                log->trace("[FIN] Obj#{} Moving→REJECT_TOOSHORT traj={}", o.id, points);
            }
            RecordTrackEnd(&o, false);
            tracking_.finishedObjects.push_back(holder);
        }
    }
    // Deciding can take an object out of its chain, so the chains are synced again before they are
    // resolved.
    for (auto& object : tracking_.objects) SyncObjectToChain(*object);
    ResolveChainParents(intake_.currentTime, true);
    // Runs before readyMeteors is collected, since meteors released here are added to that list.
    // The per-frame pass gives false where this one gives true.
    ResolvePending(intake_.currentTime, true);
    result.insert(result.end(), pending_.readyMeteors.begin(), pending_.readyMeteors.end());
    pending_.readyMeteors.clear();
    tracking_.finishedObjects.clear();
    tracking_.objects.clear();
    return result;
}

}  // namespace Simd::Motion::Detector
