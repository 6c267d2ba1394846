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

void Detector::SetOptions(const DetectorOptions& newOptions) {
    ValidateDetectorOptions(newOptions);
    options = newOptions;
    // Negative values mean no halving and an empty ring.
    options.CalibrationScaleLevelMax = std::max(options.CalibrationScaleLevelMax, 0);
    options.FrameBufferCount = std::max(options.FrameBufferCount, 0);
    const double radians = static_cast<double>(options.LinkAngleThreshold) * M_PI / 180.0;
    options.linkCosine = static_cast<float>(std::cos(radians) * std::cos(radians));
}

void Detector::SetModel(DetectorModel newModel) {
    model = std::move(newModel);
    // The region of interest is rebuilt for the next frame.
    frameSize = {};
}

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
    MeteorList tracked = TrackObjects();
    result.insert(result.end(), tracked.begin(), tracked.end());
    ClassifyObjects();
    for (auto& object : objects) SyncObjectToChain(*object);
    ResolveChainParents(currentTime, false);
    ResolvePending(currentTime, false);
    result.insert(result.end(), readyMeteors.begin(), readyMeteors.end());
    readyMeteors.clear();
    const double pruneEvery = std::max(options.TrackingRemoveTime, 0.1);
    if (currentTime != lastChainPruneTime &&
        !(lastChainPruneTime > 0 && lastChainPruneTime + pruneEvery > currentTime + 1e-9)) {
        PruneChains(currentTime);
        lastChainPruneTime = currentTime;
    }
    // The difference stage already left the current pixels in last_frame.
    hasPrevious = true;
    return result;
}

void Detector::CheckTimeReset(double t, MeteorList& result) {
    if (!hasPrevious) return;
    const double removeHold = options.TrackingRemoveTime > 0 ? 5 * options.TrackingRemoveTime : 0.0;
    const double limit = std::max(removeHold, PendingHoldSeconds()) * 4;
    const double step = t - currentTime;
    const bool reset = !std::isfinite(t) || !std::isfinite(currentTime) || step < 0 || (limit > 0 && step > limit);
    if (!reset) return;
    for (auto& chain : chains)
        if (!chain.pending.empty()) ReleaseChainPending(chain, "pending_time_reset_release");
    result.insert(result.end(), readyMeteors.begin(), readyMeteors.end());
    readyMeteors.clear();
    WritePendingRow("time_reset");
    trackEnds.clear();
    chains.clear();
    for (auto& object : objects) {
        object->chainId = -1;
        object->chainSynced = 0;
        object->trackEndRecorded = false;
    }
}

void Detector::TakeFrame(std::shared_ptr<vtFrame> frame, double t) {
    current_frame = std::move(frame);
    current_frame->time = t;
    if (currentTime > 0 && t > currentTime) {
        frameInterval = t - currentTime;
        frameGaps.Add(frameInterval);
    }
    currentTime = t;
    frameRing.push_back(current_frame);
    // A lowered limit shrinks the ring by one entry per frame, not at once.
    const size_t limit = static_cast<size_t>(std::max(options.FrameBufferCount, 0));
    if (frameRing.size() > limit) {
        const size_t drop = std::min<size_t>(frameRing.size() - limit, 2);
        frameRing.erase(frameRing.begin(), frameRing.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

double Detector::PendingHoldSeconds() const {
    const double d = options.DurationLimit;
    if (!std::isfinite(d) || d <= 0) return 0.0;
    return std::clamp(d, 1.0, 60.0);
}

bool Detector::BelowBottomBoundary(const Point& centre) const {
    // row × scale > 900 / 1080 of the frame height, in integers.
    return centre.y * scale * 1080 > 900 * frameSize.height;
}

}  // namespace Simd::Motion::Detector
