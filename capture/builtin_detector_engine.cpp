/*
 * Drives the motion detector by working directly on its containers. Step wraps a gray image and
 * its source in a snapshot and processes it; Finish passes a last verdict on the objects still
 * tracked and flushes the pending meteors; Clear throws all tracking state away but leaves options
 * and model alone. All of these end by publishing two counts as atomics. MemoryReport walks the
 * live containers without a lock, so it must not overlap with the calls that change them.
 */
#include "capture/builtin_detector_engine.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <numbers>
#include <set>

#include "capture/detector/detector.h"

using namespace Simd::Motion::Detector;
using DetectorImpl = Simd::Motion::Detector::Detector;

namespace {

// Positional, so it holds whatever the snapshot's bundle field is called.
std::shared_ptr<Simd::Motion::vtFrame> NewSnapshot(Image image, std::shared_ptr<FrameBundle> source) {
    return std::make_shared<Simd::Motion::vtFrame>(std::move(image), nullptr, std::move(source), 0.0);
}

// Divides by 1024 until the number is below that or the unit is TiB: 1023 gives 1023B, 1536 gives
// 1.5KiB, and larger sizes stay in TiB however big they grow.
std::string Bytes(uint64_t n) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double x = static_cast<double>(n);
    int unit = 0;
    while (x >= 1024.0 && unit < 4) {
        x /= 1024.0;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f}{}", x, kUnits[0]) : fmt::format("{:.1f}{}", x, kUnits[unit]);
}

uint64_t ImageBytes(const Image& image) {
    // The absolute value is needed because a negative stride would turn into a huge unsigned
    // number. Row padding is counted, and an image without pixels counts as 0.
    return image.data ? image.height * static_cast<uint64_t>(std::abs(image.stride)) : 0;
}

uint64_t ListBytes(const std::vector<Image>& images) {
    uint64_t total = 0;
    for (const auto& image : images) total += ImageBytes(image);
    return total;
}

// Snapshots counted once each by identity; bundles are not visible here, so a
// snapshot aliasing a bundle counts its gray view.
struct Tally {
    uint64_t refs = 0;
    uint64_t entries = 0;
    uint64_t bytes = 0;
    std::set<const void*> seen;
    // refs grows with every non-null reference, entries and bytes only at the first sight of an
    // address. Gray snapshots and colour images share one set, so a snapshot with colour added
    // three times gives 3 refs and 2 entries, and a colour image shared by two snapshots is
    // counted once.
    void Add(const std::shared_ptr<Simd::Motion::vtFrame>& f) {
        if (!f) return;
        ++refs;
        if (seen.insert(f.get()).second) {
            ++entries;
            bytes += ImageBytes(f->image);
        }
        if (f->color && seen.insert(f->color.get()).second) {
            ++entries;
            bytes += ImageBytes(*f->color);
        }
    }
};

}  // namespace

BuiltinDetectorEngine::BuiltinDetectorEngine() : detector_(std::make_unique<DetectorImpl>()) {}

// The header may leave Detector incomplete; the deletion inside unique_ptr needs the full type
// included above.
BuiltinDetectorEngine::~BuiltinDetectorEngine() = default;

// Can be called again: the model starts from defaults each time, so a call without a usable Gray8
// mask also drops the mask of an earlier call.
void BuiltinDetectorEngine::Configure(const DetectorOptions& options, const Image& mask) {
    DetectorModel model;
    model.size = {0.005, 0.005};
    if (mask.format == ImageFormatGray8 && mask.width > 0 && mask.height > 0 && mask.data) {
        model.mask = Image(mask.width, mask.height, ImageFormatGray8);
        if (model.mask.data)
            for (uint64_t y = 0; y < mask.height; ++y)
                std::copy_n(mask.Row(y), mask.width, model.mask.Row(y));
    }
    detector_->SetModel(std::move(model));
    DetectorOptions settings = options;
    // LinkAngleThreshold is in degrees, and its cosine is squared: 45 gives 0.5. linkCosine is
    // always overwritten, so a value the caller put there has no effect.
    const double c = std::cos(double(settings.LinkAngleThreshold) * std::numbers::pi / 180.0);
    settings.linkCosine = static_cast<float>(c * c);
    detector_->SetOptions(settings);
    // The limit itself stays as given, in the detector as well; Finish compares against the raw
    // value and not the clamped one named in the messages.
    const double limit = settings.DurationLimit;
    if (!std::isfinite(limit))
        spdlog::warn("Builtin pending disabled because timeLimit is non-finite");
    else if (limit > 0 && limit < 1)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 1s", limit);
    else if (limit > 60)
        spdlog::warn("Builtin pending timeLimit {:.3f}s clamped to 60s", limit);
}

void BuiltinDetectorEngine::SetFrameBufferCount(int32_t count) {
    // The whole set is copied, changed in one field and handed back through SetOptions, so
    // linkCosine and the other settings survive.
    DetectorOptions settings = detector_->options;
    settings.FrameBufferCount = count;
    detector_->SetOptions(settings);
}

void BuiltinDetectorEngine::PublishCounts() {
    tracked_.store(static_cast<uint32_t>(detector_->objects.size()), std::memory_order_relaxed);
    moving_.store(static_cast<uint32_t>(detector_->regions.size()), std::memory_order_relaxed);
}

BuiltinDetectorEngine::MeteorList BuiltinDetectorEngine::Step(Image gray, std::shared_ptr<FrameBundle> source,
                                                              double t) {
    // Both arguments are moved into the snapshot, which then holds the source for as long as the
    // detector or a meteor holds the snapshot.
    MeteorList result = detector_->ProcessFrame(NewSnapshot(std::move(gray), std::move(source)), t);
    PublishCounts();
    return result;
}

// Settles everything still open at the end of the input. The order matters: verdicts on the
// objects first, then the chains, then the pending meteors, and only then are the objects dropped.
// Directly decided meteors come first in the result, those released from pending after them.
BuiltinDetectorEngine::MeteorList BuiltinDetectorEngine::Finish() {
    DetectorImpl& d = *detector_;
    MeteorList result;
    // The chains are brought up to date before the verdicts, and again after the loop, which may
    // have changed the objects.
    for (auto& object : d.objects) d.SyncObjectToChain(*object);
    d.finishedObjects.clear();
    for (auto& object : d.objects) {
        Object& o = *object;
        const uint64_t points = o.trajectory.size();
        // A deleted object is only listed as finished; it gets no track end and no meteor here.
        if (o.state == kDeleted) {
            spdlog::trace("[FIN] t={:.3f} Obj#{} already Deleted traj={}", d.currentTime, o.id, points);
            d.finishedObjects.push_back(object);
        } else if ((o.state == kMoving || o.state == kConfirmed) && points >= 2) {
            // At least two points are guaranteed here, so back() is valid. The duration runs from
            // startTime to the last point: start 10.0 and last point 14.5 give 4.5 s, which a
            // limit of 4 rejects. A duration equal to the limit passes, and a NaN limit rejects
            // nothing, as the comparison is false.
            const double duration = o.trajectory.back()->time - o.startTime;
            if (duration > d.options.DurationLimit) {
                o.reason = kReasonDuration;
                d.RecordTrackEnd(&o, o.state == kConfirmed);
                spdlog::trace("[FIN] Obj#{} REJECT_DURATION dur={:.3f}s traj={}", o.id, duration, points);
            } else {
                d.RecordTrackEnd(&o, o.state == kConfirmed);
                // An empty pointer means no meteor was handed back, and nothing is added to the
                // result.
                if (auto meteor = d.DecideMeteor(o, "finish")) result.push_back(std::move(meteor));
            }
            d.finishedObjects.push_back(object);
        } else if (o.state == kMoving && points == 1) {
            // The rescue receives the result list itself. If it returns false the object is marked
            // too short; the track end is recorded as unconfirmed in both cases. Objects that
            // match no branch, static ones among them, vanish with objects.clear() below without a
            // track end.
            if (!d.RescueShortTrack(o, "FIN", result)) {
                o.reason = kReasonTooShort;
                spdlog::trace("[FIN] Obj#{} Moving→REJECT_TOOSHORT traj={}", o.id, points);
            }
            d.RecordTrackEnd(&o, false);
            d.finishedObjects.push_back(object);
        }
    }
    for (auto& object : d.objects) d.SyncObjectToChain(*object);
    d.ResolveChainParents(d.currentTime, true);
    d.ResolvePending(d.currentTime, true);
    // Pending meteors that the final resolve released are collected here, then the list is emptied
    // so that a later call cannot return them twice.
    result.insert(result.end(), d.readyMeteors.begin(), d.readyMeteors.end());
    d.readyMeteors.clear();
    d.finishedObjects.clear();
    d.objects.clear();
    PublishCounts();
    return result;
}

void BuiltinDetectorEngine::Clear() {
    DetectorImpl& d = *detector_;
    // The losses are counted and logged, and the pending row written, while the state still
    // exists; after the clearing below there would be nothing left to count.
    if (d.pendingCount > 0 || !d.readyMeteors.empty()) {
        size_t chainsPending = 0;
        for (const auto& chain : d.chains) chainsPending += chain.pending.empty() ? 0 : 1;
        spdlog::warn("Builtin Clear discarding pending state chains={} meteors={} frame_refs={} ready_meteors={}",
                     chainsPending, d.pendingCount, d.frameRefs.size(), d.readyMeteors.size());
    }
    d.WritePendingRow("clear");
    d.objects.clear();
    d.finishedObjects.clear();
    d.trackEnds.clear();
    for (auto& chain : d.chains) {
        chain.points.clear();
        chain.objectIds.clear();
        chain.pending.clear();
    }
    // clear() keeps the vector's capacity, so a report made afterwards can show 0 chains against
    // the old capacity.
    d.chains.clear();
    d.frameRefs.clear();
    d.pendingCount = 0;
    d.readyMeteors.clear();
    d.stagedTotal = d.releasedTotal = d.rejectedTotal = d.overflowReleasedTotal = 0;
    // Ids start over, so an id in the log is unique only between two clears.
    d.nextObjectId = 0;
    d.nextChainId = 0;
    d.nextMovingId = 0;
    d.lastChainPruneTime = 0.0;
    d.regions.clear();
    // The stored picture and its flag are reset together; a flag left true would claim a previous
    // picture that is now empty.
    d.last_frame = Image();
    d.hasPrevious = false;
    d.frameRing.clear();
    d.currentTime = 0.0;
    d.frameInterval = 0.04;
    // The map keeps its memory and size and is just filled with zeros, row by row because rows may
    // be padded.
    if (d.hitMap.data)
        for (uint64_t y = 0; y < d.hitMap.height; ++y) std::fill_n(d.hitMap.Row(y), d.hitMap.RowBytes(), uint8_t(0));
    d.hitDecayCounter = 0;
    PublishCounts();
}

void BuiltinDetectorEngine::MemoryReport(std::vector<std::string>& lines, bool save_color) const {
    const DetectorImpl& d = *detector_;
    const DetectorOptions& o = d.options;
    lines.push_back(fmt::format(
        "detector builtin cfg save_color={} frame_buffer_limit={} tracking_traj_max={} accum_frames={} "
        "objects_limit={}",
        save_color ? 1 : 0, o.FrameBufferCount, o.TrackingTrajectoryMax, o.AccumFrames, o.objectsLimit));
    // One slot per state. An object whose state lies outside 0 to 3 is left out, so the four need
    // not add up to the total.
    uint64_t states[4] = {0, 0, 0, 0};
    uint64_t trajRegions = 0, backbuf = 0;
    Tally objectFrames;
    for (const auto& object : d.objects) {
        if (object->state >= 0 && object->state < 4) ++states[object->state];
        trajRegions += object->trajectory.size();
        // A negative postFrames counts as 0; cast to unsigned it would swamp the sum.
        backbuf += object->postFrames > 0 ? uint64_t(object->postFrames) : 0;
        for (const auto& f : object->frames) objectFrames.Add(f);
    }
    lines.push_back(fmt::format(
        "detector builtin objects total={} static={} moving={} confirmed={} deleted={} object_cap_hits={} "
        "region_cap_hits={} recently_terminated={} traj_regions={} backbuf_refs={} obj_frame_refs={} "
        "obj_frame_entries={} obj_frame_bytes={}",
        d.objects.size(), states[kStatic], states[kMoving], states[kConfirmed], states[kDeleted], d.objectCapHits,
        d.regionCapHits, d.trackEnds.size(), trajRegions, backbuf, objectFrames.refs, objectFrames.entries,
        Bytes(objectFrames.bytes)));
    Tally ring;
    for (const auto& f : d.frameRing) ring.Add(f);
    uint64_t rects = 0, regionBytes = 0;
    for (const auto& region : d.regions) {
        rects += region->levelRects.size();
        if (region->mask) regionBytes += ImageBytes(*region->mask);
    }
    lines.push_back(fmt::format(
        "detector builtin buffers buffered_refs={}/{} buffered_entries={} buffered_bytes={} moving_regions={} "
        "region_rects={} region_img_bytes={}",
        d.frameRing.size(), o.FrameBufferCount, ring.entries, Bytes(ring.bytes), d.regions.size(), rects,
        Bytes(regionBytes)));
    uint64_t points = 0, pointCap = 0, idCap = 0, chainsPending = 0;
    Tally pendingFrames;
    for (const auto& chain : d.chains) {
        // Used size and reserved capacity are summed apart: the line shows both, and the byte
        // estimate uses capacity, since reserved room takes memory too.
        points += chain.points.size();
        pointCap += chain.points.capacity();
        idCap += chain.objectIds.capacity();
        if (!chain.pending.empty()) ++chainsPending;
        for (const auto& p : chain.pending)
            if (p.meteor)
                for (const auto& f : p.meteor->frames) pendingFrames.Add(f);
    }
    // The estimate weights capacities with fixed byte sizes. Room for 4 chains, 100 points, 8 ids
    // and 10 track ends gives 800 + 2400 + 32 + 1040 = 4272.
    lines.push_back(fmt::format(
        "detector builtin motion_chains chains={}/{} points={}/{} fragment_capacity={} terminated_records={} "
        "estimated_non_frame_bytes={}",
        d.chains.size(), d.chains.capacity(), points, pointCap, idCap, d.trackEnds.size(),
        200 * d.chains.capacity() + 24 * pointCap + 4 * idCap + 104 * d.trackEnds.capacity()));
    // The caps are worked out here for display only. An objectsLimit of 8 gives 8 chains and 16
    // meteors, 20 gives 20 and 40, and 40 stops at 32 and 64. A FrameBufferCount of 16 gives 64
    // entries, 17 gives 68, and from 60 on it stays at 240.
    const int32_t chainCap = std::clamp(o.objectsLimit, 1, 32);
    const int32_t meteorCap = std::min(64, o.objectsLimit < 9 ? 16 : 2 * o.objectsLimit);
    const int32_t entryCap = std::min(240, o.FrameBufferCount < 17 ? 64 : 4 * o.FrameBufferCount);
    lines.push_back(fmt::format(
        "detector builtin pending chains={}/{} meteors={}/{} frame_refs={} unique_entries={}/{} "
        "estimated_frame_bytes={}",
        chainsPending, chainCap, d.pendingCount, meteorCap, pendingFrames.refs, pendingFrames.entries, entryCap,
        Bytes(pendingFrames.bytes)));
    uint64_t texture = ListBytes(d.texture);
    // current_frame is a pointer that may be null, hence the test; the other images are held by
    // value and count as 0 while they have no pixels.
    lines.push_back(fmt::format(
        "detector builtin scene current_frame={} last_frame={} diff={} accum={} scaled={} work_buffer={} "
        "difference={} seg_mask={} roi_mask={} texture={}",
        Bytes(d.current_frame ? ImageBytes(d.current_frame->image) : 0), Bytes(ImageBytes(d.last_frame)),
        Bytes(ImageBytes(d.diff)), Bytes(ImageBytes(d.accum)), Bytes(ListBytes(d.scaled)),
        Bytes(ListBytes(d.work_buffer)), Bytes(ListBytes(d.difference)), Bytes(ListBytes(d.seg_mask)),
        Bytes(ListBytes(d.roi_mask)), Bytes(texture)));
}
