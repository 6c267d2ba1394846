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

uint64_t ListBytes(const std::vector<Image>& images) {
    uint64_t total = 0;
    for (const auto& image : images) total += ImageBytes(image);
    return total;
}

// Snapshots counted once each by identity; a snapshot aliasing a bundle
// counts the bundle it keeps alive.
struct Tally {
    FrameMemoryTally totals;
    std::set<const void*> images;
    std::set<const void*> bundles;
    void Add(const std::shared_ptr<Simd::Motion::vtFrame>& f) { AccumulateFrameMemory(f, totals, images, bundles); }
};

}  // namespace

BuiltinDetectorBackend::BuiltinDetectorBackend() : detector_(std::make_unique<DetectorImpl>()) {}

BuiltinDetectorBackend::~BuiltinDetectorBackend() = default;

void BuiltinDetectorBackend::Configure(const DetectorOptions& options, const Image& mask) {
    DetectorModel model;
    model.size = {0.005, 0.005};
    if (mask.format == ImageFormatGray8 && mask.width > 0 && mask.height > 0 && mask.data) {
        model.mask = Image(mask.width, mask.height, ImageFormatGray8);
        if (model.mask.data)
            for (uint64_t y = 0; y < mask.height; ++y) std::copy_n(mask.Row(y), mask.width, model.mask.Row(y));
    }
    detector_->SetModel(std::move(model));
    DetectorOptions settings = options;
    const double c = std::cos(double(settings.LinkAngleThreshold) * std::numbers::pi / 180.0);
    settings.linkCosine = static_cast<float>(c * c);
    detector_->SetOptions(settings);
    const double limit = settings.DurationLimit;
    if (!std::isfinite(limit))
        spdlog::warn("Builtin pending disabled because timeLimit is non-finite");
    else if (limit > 0 && limit < 1)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 1s", limit);
    else if (limit > 60)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 60s", limit);
}

void BuiltinDetectorBackend::SetOption(const std::string& key, const std::string& value) {
    if (key == "FrameBufferCount") {
        DetectorOptions settings = detector_->options;
        settings.FrameBufferCount = std::stoi(value);
        detector_->SetOptions(settings);
    } else if (key == "SaveColor") {
        save_color = value == "1" || value == "true" || value == "on";
    }
}

void BuiltinDetectorBackend::PublishCounts() {
    tracked_.store(static_cast<uint32_t>(detector_->objects.size()), std::memory_order_relaxed);
    moving_.store(static_cast<uint32_t>(detector_->regions.size()), std::memory_order_relaxed);
}

MeteorPtrList BuiltinDetectorBackend::NextFrame(std::shared_ptr<FrameBundle> frame, double t) {
    std::shared_ptr<Simd::Motion::vtFrame> snapshot = snapshots_.Take();
    if (frame) {
        const Image& gray = frame->Gray();
        snapshot->image = Image::Alias(gray.data, gray.stride, gray.width, gray.height, ImageFormatGray8);
        snapshot->bundle = std::move(frame);
    }
    MeteorPtrList result = detector_->ProcessFrame(std::move(snapshot), t);
    PublishCounts();
    return result;
}

MeteorPtrList BuiltinDetectorBackend::Finish() {
    MeteorPtrList result = detector_->Finish();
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
    const DetectorImpl& d = *detector_;
    const DetectorOptions& o = d.options;
    lines.push_back(
        fmt::format("detector builtin cfg save_color={} frame_buffer_limit={} tracking_traj_max={} accum_frames={} "
                    "objects_limit={}",
                    save_color ? 1 : 0, o.FrameBufferCount, o.TrackingTrajectoryMax, o.AccumFrames, o.objectsLimit));
    uint64_t states[4] = {0, 0, 0, 0};
    uint64_t trajRegions = 0, backbuf = 0;
    Tally objectFrames;
    for (const auto& object : d.objects) {
        if (object->state >= 0 && object->state < 4) ++states[object->state];
        trajRegions += object->trajectory.size();
        backbuf += object->postFrames > 0 ? uint64_t(object->postFrames) : 0;
        for (const auto& f : object->frames) objectFrames.Add(f);
    }
    lines.push_back(fmt::format(
        "detector builtin objects total={} static={} moving={} confirmed={} deleted={} object_cap_hits={} "
        "region_cap_hits={} recently_terminated={} traj_regions={} backbuf_refs={} obj_frame_refs={} "
        "obj_frame_entries={} obj_frame_bytes={}",
        d.objects.size(), states[kStatic], states[kMoving], states[kConfirmed], states[kDeleted], d.objectCapHits,
        d.regionCapHits, d.trackEnds.size(), trajRegions, backbuf, objectFrames.totals.frame_refs,
        objectFrames.totals.frame_entries, FormatBytes(objectFrames.totals.frame_bytes)));
    Tally ring;
    for (const auto& f : d.frameRing) ring.Add(f);
    uint64_t rects = 0, regionBytes = 0;
    for (const auto& region : d.regions) {
        rects += region->levelRects.size();
        // A mask used again may sit in a larger buffer than its pixels need.
        if (region->mask) regionBytes += std::max<uint64_t>(ImageBytes(*region->mask), region->maskCapacity);
    }
    lines.push_back(fmt::format(
        "detector builtin buffers buffered_refs={}/{} buffered_entries={} buffered_bytes={} moving_regions={} "
        "region_rects={} region_img_bytes={}",
        d.frameRing.size(), o.FrameBufferCount, ring.totals.frame_entries, FormatBytes(ring.totals.frame_bytes),
        d.regions.size(), rects, FormatBytes(regionBytes)));
    uint64_t points = 0, pointCap = 0, idCap = 0, chainsPending = 0;
    Tally pendingFrames;
    for (const auto& chain : d.chains) {
        points += chain.points.size();
        pointCap += chain.points.capacity();
        idCap += chain.objectIds.capacity();
        if (!chain.pending.empty()) ++chainsPending;
        for (const auto& p : chain.pending)
            if (p.meteor)
                for (const auto& f : p.meteor->frames) pendingFrames.Add(f);
    }
    lines.push_back(fmt::format(
        "detector builtin motion_chains chains={}/{} points={}/{} fragment_capacity={} terminated_records={} "
        "estimated_non_frame_bytes={}",
        d.chains.size(), d.chains.capacity(), points, pointCap, idCap, d.trackEnds.size(),
        200 * d.chains.capacity() + 24 * pointCap + 4 * idCap + 104 * d.trackEnds.capacity()));
    const int32_t chainCap = std::clamp(o.objectsLimit, 1, 32);
    const int32_t meteorCap = std::min(64, o.objectsLimit < 9 ? 16 : 2 * o.objectsLimit);
    const int32_t entryCap = std::min(240, o.FrameBufferCount < 17 ? 64 : 4 * o.FrameBufferCount);
    lines.push_back(
        fmt::format("detector builtin pending chains={}/{} meteors={}/{} frame_refs={} unique_entries={}/{} "
                    "estimated_frame_bytes={}",
                    chainsPending, chainCap, d.pendingCount, meteorCap, pendingFrames.totals.frame_refs,
                    pendingFrames.totals.frame_entries, entryCap, FormatBytes(pendingFrames.totals.frame_bytes)));
    uint64_t texture = ListBytes(d.texture);
    lines.push_back(fmt::format(
        "detector builtin scene current_frame={} last_frame={} diff={} accum={} scaled={} work_buffer={} "
        "difference={} seg_mask={} roi_mask={} texture={}",
        FormatBytes(d.current_frame ? ImageBytes(d.current_frame->image) : 0), FormatBytes(ImageBytes(d.last_frame)),
        FormatBytes(ImageBytes(d.diff)), FormatBytes(ImageBytes(d.accum)), FormatBytes(ListBytes(d.scaled)),
        FormatBytes(ListBytes(d.work_buffer)), FormatBytes(ListBytes(d.difference)), FormatBytes(ListBytes(d.seg_mask)),
        FormatBytes(ListBytes(d.roi_mask)), FormatBytes(texture)));
}
