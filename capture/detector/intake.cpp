// Per-frame order, time reset and frame intake of the detector.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include <spdlog/spdlog.h>

#include "capture/detector/detector.h"

namespace Simd::Motion::Detector {

namespace {
constexpr int32_t kGray8 = 1;
}

Detector::Detector(std::shared_ptr<spdlog::logger> logger)
    : log(logger ? std::move(logger) : spdlog::default_logger()) {}

Detector::~Detector() = default;

// Validation comes before the assignment, so if it throws, the current options stay in force.
void Detector::SetOptions(const DetectorOptions& newOptions) {
    ValidateDetectorOptions(newOptions);
    options = newOptions;
    // Negative values mean no halving and an empty ring.
    options.CalibrationScaleLevelMax = std::max(options.CalibrationScaleLevelMax, 0);
    options.FrameBufferCount = std::max(options.FrameBufferCount, 0);
    const double radians = static_cast<double>(options.LinkAngleThreshold) * M_PI / 180.0;
    // Squared cosine of the link angle, worked out once here: 60 degrees give 0.25.
    options.linkCosine = static_cast<float>(std::cos(radians) * std::cos(radians));
}

void Detector::SetModel(DetectorModel newModel) {
    model = std::move(newModel);
    // The region of interest is rebuilt for the next frame.
    geometry_.frameSize = {};
}

// Runs one frame through the stages in a fixed order and returns the meteors that became ready.
// The geometry comes first because the later stages work in its sizes. The time check must precede
// TakeFrame, which overwrites the currentTime it compares with.
MeteorList Detector::ProcessFrame(std::shared_ptr<vtFrame> frame, double t) {
    MeteorList result;
    // A frame without gray pixels carries nothing to compare; skip it rather
    // than recalibrate to an empty geometry.
    if (!frame || !frame->image.data || frame->image.format != kGray8 || frame->image.width == 0 ||
        frame->image.height == 0)
        return result;
    const Size size{static_cast<int64_t>(frame->image.width), static_cast<int64_t>(frame->image.height)};
    Calibrate(size);
    CheckTimeReset(t, result);
    TakeFrame(std::move(frame), t);
    EstimateDifference();
    Segment();
    MeteorList tracked = TrackRegions();
    result.insert(result.end(), tracked.begin(), tracked.end());
    // The difference stage already left the current pixels in last_frame.
    intake_.hasPrevious = true;
    return result;
}

// Tracks, classifies, then syncs objects to chains, so that parents and waiting meteors are
// resolved on this frame's points. Ready meteors are collected last and the list is emptied, or
// the next frame would return them again.
MeteorList Detector::TrackRegions() {
    MeteorList result = TrackObjects();
    ClassifyObjects();
    for (auto& object : tracking_.objects) SyncObjectToChain(*object);
    ResolveChainParents(intake_.currentTime, false);
    ResolvePending(intake_.currentTime, false);
    result.insert(result.end(), pending_.readyMeteors.begin(), pending_.readyMeteors.end());
    pending_.readyMeteors.clear();
    const double pruneEvery = std::max(options.TrackingRemoveTime, 0.1);
    // Prunes at most once per interval, with 1e-9 allowed for rounding. With an interval of 0.1
    // and the last prune at 10.0, time 10.05 waits and 10.1 prunes. A last prune time of 0 does
    // not hold the first one back.
    if (intake_.currentTime != chains_.lastChainPruneTime &&
        !(chains_.lastChainPruneTime > 0 && chains_.lastChainPruneTime + pruneEvery > intake_.currentTime + 1e-9)) {
        PruneChains(intake_.currentTime);
        chains_.lastChainPruneTime = intake_.currentTime;
    }
    return result;
}

// Starts the chains afresh when time runs backwards, is not finite or jumps too far ahead. Meteors
// released by this go into result.
void Detector::CheckTimeReset(double t, MeteorList& result) {
    if (!intake_.hasPrevious) return;
    const double removeHold = options.TrackingRemoveTime > 0 ? 5 * options.TrackingRemoveTime : 0.0;
    // Four times the longer of the two holds. With a remove time of 0.5 s and a pending hold of 1
    // s, a step over 4 × 2.5 = 10 s resets. A limit of 0 leaves forward jumps unchecked.
    const double limit = std::max(removeHold, PendingHoldSeconds(options)) * 4;
    const double step = t - intake_.currentTime;
    const bool reset =
        !std::isfinite(t) || !std::isfinite(intake_.currentTime) || step < 0 || (limit > 0 && step > limit);
    if (!reset) return;
    // Must come before the chains are cleared, since the waiting meteors are held in them and
    // would be lost.
    for (auto& chain : chains_.chains)
        if (!chain.pending.empty()) ReleaseChainPending(chain, "pending_time_reset_release");
    result.insert(result.end(), pending_.readyMeteors.begin(), pending_.readyMeteors.end());
    pending_.readyMeteors.clear();
    WritePendingRow("time_reset");
    tracking_.trackEnds.clear();
    chains_.chains.clear();
    // The objects live on but their chain ids now point nowhere. With the synced count at 0, their
    // points count as not yet passed to a chain.
    for (auto& object : tracking_.objects) {
        object->chainId = -1;
        object->chainSynced = 0;
        object->trackEndRecorded = false;
    }
}

void Detector::TakeFrame(std::shared_ptr<vtFrame> frame, double t) {
    intake_.current_frame = std::move(frame);
    intake_.current_frame->time = t;
    // The first frame has no predecessor and a step back is no gap; both leave the interval and
    // the gap statistics alone.
    if (intake_.currentTime > 0 && t > intake_.currentTime) {
        intake_.frameInterval = t - intake_.currentTime;
        intake_.frameGaps.Add(intake_.frameInterval);
    }
    intake_.currentTime = t;
    intake_.frameRing.push_back(intake_.current_frame);
    // A lowered limit shrinks the ring by one entry per frame, not at once.
    const size_t limit = static_cast<size_t>(std::max(options.FrameBufferCount, 0));
    if (intake_.frameRing.size() > limit) {
        // One frame was just added, so dropping two shrinks the ring by one. With a limit of 10
        // and 14 held, the push makes 15 and the drop leaves 13. With a limit of 0 the new frame
        // itself is dropped.
        const size_t drop = std::min<size_t>(intake_.frameRing.size() - limit, 2);
        intake_.frameRing.erase(intake_.frameRing.begin(),
                                intake_.frameRing.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

}  // namespace Simd::Motion::Detector
