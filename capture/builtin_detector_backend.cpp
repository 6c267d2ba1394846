/*
 * Adapts the motion detector to the back-end interface: options and mask go in through Configure,
 * frames through NextFrame, and finished meteors come back from NextFrame and Finish. Pixels are
 * not copied on the way in; a pooled snapshot points at the bundle's gray image and owns a
 * reference to the bundle. After a step, a finish or a clear, the object counts are copied into
 * atomics, which is what other threads may read. MemoryReport instead queries the detector itself.
 */
#include "capture/builtin_detector_backend.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "capture/detector/detector.h"
#include "capture/format_bytes.h"

using namespace Simd::Motion::Detector;
using DetectorImpl = Simd::Motion::Detector::Detector;

namespace {

// Snapshots counted once each by identity; a snapshot aliasing a bundle
// counts the bundle it keeps alive.
struct Tally {
    FrameMemoryTally totals;
    // Both sets have to live as long as the totals they guard: a frame met again through another
    // reference is recognised by its address here.
    std::set<const void*> images;
    std::set<const void*> bundles;
    void Add(const std::shared_ptr<Simd::Motion::vtFrame>& f) { AccumulateFrameMemory(f, totals, images, bundles); }
};

}  // namespace

BuiltinDetectorBackend::BuiltinDetectorBackend() : detector_(std::make_unique<DetectorImpl>()) {}

// Defined here and not in the header, because unique_ptr needs the complete Detector type to
// delete it and the header only declares it.
BuiltinDetectorBackend::~BuiltinDetectorBackend() = default;

// Builds the model and the derived options anew from the arguments. A mask that is empty or not
// Gray8 is passed over, and the model then keeps its default mask.
void BuiltinDetectorBackend::Configure(const DetectorOptions& options, const Image& mask) {
    DetectorModel model;
    model.size = {0.005, 0.005};
    if (mask.format == ImageFormatGray8 && mask.width > 0 && mask.height > 0 && mask.data) {
        // A deep copy, so the caller may free its mask afterwards. It goes row by row because the
        // two images can differ in stride.
        model.mask = Image(mask.width, mask.height, ImageFormatGray8);
        if (model.mask.data)
            for (uint64_t y = 0; y < mask.height; ++y) std::copy_n(mask.Row(y), mask.width, model.mask.Row(y));
    }
    detector_->SetModel(std::move(model));
    DetectorOptions settings = options;
    // The angle is in degrees and the stored value is the squared cosine: 30 degrees gives 0.866
    // squared, about 0.75, and 60 degrees gives 0.25.
    const double c = std::cos(double(settings.LinkAngleThreshold) * std::numbers::pi / 180.0);
    settings.linkCosine = static_cast<float>(c * c);
    detector_->SetOptions(settings);
    // These branches only log; the limit was already handed over unchanged. Zero, negative values
    // and 1 to 60 pass without a message.
    const double limit = settings.DurationLimit;
    if (!std::isfinite(limit))
        spdlog::warn("Builtin pending disabled because timeLimit is non-finite");
    else if (limit > 0 && limit < 1)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 1s", limit);
    else if (limit > 60)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 60s", limit);
}

// Unknown keys are ignored. For SaveColor anything but the three exact lower-case spellings means
// off.
void BuiltinDetectorBackend::SetOption(const std::string& key, const std::string& value) {
    if (key == "FrameBufferCount") {
        DetectorOptions settings = detector_->Options();
        // stoi throws before SetOptions is reached, so a bad text leaves the detector's options as
        // they were.
        settings.FrameBufferCount = std::stoi(value);
        detector_->SetOptions(settings);
    } else if (key == "SaveColor") {
        save_color = value == "1" || value == "true" || value == "on";
    }
}

void BuiltinDetectorBackend::PublishCounts() {
    // Relaxed order is enough for separate gauges, but a reader can see the new tracked count
    // beside the old moving count.
    tracked_.store(static_cast<uint32_t>(detector_->TrackedObjectCount()), std::memory_order_relaxed);
    moving_.store(static_cast<uint32_t>(detector_->MovingRegionCount()), std::memory_order_relaxed);
}

MeteorPtrList BuiltinDetectorBackend::NextFrame(std::shared_ptr<FrameBundle> frame, double t) {
    std::shared_ptr<Simd::Motion::vtFrame> snapshot = snapshots_.Take();
    if (frame) {
        // The restart has to come before ProcessFrame, which would otherwise handle the first
        // picture after a resume like any other.
        if (frame->resumed) detector_->RestartDifference();
        const Image& gray = frame->Gray();
        snapshot->image = Image::Alias(gray.data, gray.stride, gray.width, gray.height, ImageFormatGray8);
        // This reference is what keeps the borrowed pixels valid; without it the image above would
        // dangle once the caller drops its bundle.
        snapshot->bundle = std::move(frame);
    }
    MeteorPtrList result = detector_->ProcessFrame(std::move(snapshot), t);
    PublishCounts();
    return result;
}

MeteorPtrList BuiltinDetectorBackend::Finish() {
    MeteorPtrList result = detector_->Finish();
    // Idle snapshots are released after the detector has finished, when it has had its chance to
    // let go of its frames.
    snapshots_.ReleaseIdle();
    PublishCounts();
    return result;
}

void BuiltinDetectorBackend::Clear() {
    detector_->Clear();
    snapshots_.ReleaseIdle();
    PublishCounts();
}

void BuiltinDetectorBackend::MemoryReport(std::vector<std::string>& lines) {
    const DetectorOptions& o = detector_->Options();
    // One DetectorMemory value feeds all the lines below, which are appended to whatever the
    // caller's list already holds.
    const DetectorMemory m = detector_->Memory();
    lines.push_back(
        fmt::format("detector builtin cfg save_color={} frame_buffer_limit={} tracking_traj_max={} accum_frames={} "
                    "objects_limit={}",
                    save_color ? 1 : 0, o.FrameBufferCount, o.TrackingTrajectoryMax, o.AccumFrames, o.objectsLimit));
    // A fresh tally for this group: a frame held by an object and by the ring counts in both
    // lines, so the byte figures must not be added up.
    Tally objectFrames;
    for (const auto& f : m.objectFrames) objectFrames.Add(f);
    lines.push_back(
        fmt::format("detector builtin objects total={} static={} moving={} confirmed={} deleted={} object_cap_hits={} "
                    "region_cap_hits={} recently_terminated={} traj_regions={} backbuf_refs={} obj_frame_refs={} "
                    "obj_frame_entries={} obj_frame_bytes={}",
                    m.objects, m.objectsByState[kStatic], m.objectsByState[kMoving], m.objectsByState[kConfirmed],
                    m.objectsByState[kDeleted], m.objectCapHits, m.regionCapHits, m.trackEnds, m.trajectoryRegions,
                    m.backbufferRefs, objectFrames.totals.frame_refs, objectFrames.totals.frame_entries,
                    FormatBytes(objectFrames.totals.frame_bytes)));
    Tally ring;
    for (const auto& f : m.ringFrames) ring.Add(f);
    lines.push_back(fmt::format(
        "detector builtin buffers buffered_refs={}/{} buffered_entries={} buffered_bytes={} moving_regions={} "
        "region_rects={} region_img_bytes={}",
        m.ringFrames.size(), m.ringLimit, ring.totals.frame_entries, FormatBytes(ring.totals.frame_bytes),
        m.movingRegions, m.regionRects, FormatBytes(m.regionBytes)));
    lines.push_back(fmt::format(
        "detector builtin motion_chains chains={}/{} points={}/{} fragment_capacity={} terminated_records={} "
        "estimated_non_frame_bytes={}",
        m.chains, m.chainCapacity, m.chainPoints, m.chainPointCapacity, m.fragmentCapacity, m.trackEnds,
        m.nonFrameBytes));
    Tally pendingFrames;
    for (const auto& f : m.pendingFrames) pendingFrames.Add(f);
    lines.push_back(fmt::format(
        "detector builtin pending chains={}/{} meteors={}/{} frame_refs={} unique_entries={}/{} "
        "estimated_frame_bytes={}",
        m.pendingChains, m.pendingCaps.chains, m.pendingMeteors, m.pendingCaps.meteors, pendingFrames.totals.frame_refs,
        pendingFrames.totals.frame_entries, m.pendingCaps.frames, FormatBytes(pendingFrames.totals.frame_bytes)));
    lines.push_back(
        fmt::format("detector builtin scene current_frame={} last_frame={} diff={} accum={} scaled={} work_buffer={} "
                    "difference={} seg_mask={} roi_mask={} texture={}",
                    FormatBytes(m.currentFrameBytes), FormatBytes(m.lastFrameBytes), FormatBytes(m.diffBytes),
                    FormatBytes(m.accumBytes), FormatBytes(m.scaledBytes), FormatBytes(m.workBufferBytes),
                    FormatBytes(m.differenceBytes), FormatBytes(m.segMaskBytes), FormatBytes(m.roiMaskBytes),
                    FormatBytes(m.textureBytes)));
}
