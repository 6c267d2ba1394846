// Segmentation: flood-fill labelling of the bright pixels of the difference
// image into moving regions, filtered by size and shape and merged when close.

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "capture/detector/detector.h"
#include "capture/detector/difference_kernels.h"
#include "capture/detector/geometry.h"

namespace Simd::Motion::Detector {

namespace {

// Turns the binary difference image into a list of regions, each with a rectangle, brightness
// figures and its own mask copy. Segment drives the work: it frees the last frame's regions, wipes
// their labels, lets FindRegions seed and fill, and copies the masks at the end. FillRegion grows
// one region from a seed, and FinishRegion then rejects it, merges it into an earlier one or keeps
// it. Region objects come from a pool and are used again once nobody but the pool holds them, so
// the idle list must be rebuilt before each search.
constexpr size_t kRegionCap = 253;  // labels 3 .. 255
// The warning names the last label's offset from the first (255 - 3).
constexpr size_t kRegionCapReported = 252;
// Labels start above 2, the value of the label image's border, so a label cannot be mistaken for
// the border or for an unlabelled pixel.
constexpr uint8_t kFirstLabel = 3;

// Regions held at once: a frame's regions and the tracks' points. Past this
// many, regions are made outside the pool.
constexpr size_t kRegionPoolSize = 1024;

}  // namespace

// Holds one rectangle per level from 0 up to and including level_, hence the extra element.
MovingRegion::MovingRegion(uint8_t label_, const Rect& rect_, int32_t level_, double time_)
    : levelRects(static_cast<size_t>(level_) + 1),
      label(label_),
      rect(rect_),
      level(level_),
      time(time_),
      point(RoundedCentre(rect_)) {}

// Brings a pooled region back to the state the constructor gives, except for mask and
// maskCapacity. These stay so that CopyMask can use the buffer again.
void MovingRegion::Reset(uint8_t label_, const Rect& rect_, int32_t level_, double time_) {
    levelRects.assign(static_cast<size_t>(level_) + 1, Rect{});
    label = label_;
    rect = rect_;
    level = level_;
    time = time_;
    point = RoundedCentre(rect_);
    owner.reset();
    bmax = bavg = bcnt = 0;
    bsum = 0;
}

// Must run after the region list is cleared, since that list also holds references. A use count of
// 1 means the pool is the only holder.
void Detector::CollectIdleRegions() {
    segmentation_.idleRegions.clear();
    // The budget is one byte per pixel of the work image. At 640 x 480 that is 307200: with 300000
    // bytes kept, an idle region with 10000 more loses its mask, while one with 7000 keeps it.
    const uint64_t budget =
        static_cast<uint64_t>(std::max<int64_t>(geometry_.workSize.width * geometry_.workSize.height, 0));
    uint64_t kept = 0;
    for (size_t i = 0; i < segmentation_.regionPool.size(); ++i) {
        MovingRegion& region = *segmentation_.regionPool[i];
        if (segmentation_.regionPool[i].use_count() != 1) continue;
        // Past the budget an idle region lets its mask go: a huge object's
        // masks do not stay after it.
        if (region.mask && region.mask.use_count() == 1 && kept + region.maskCapacity > budget) {
            region.mask.reset();
            region.maskCapacity = 0;
        }
        kept += region.maskCapacity;
        segmentation_.idleRegions.push_back(i);
    }
}

// Returns the last idle region without taking it off the list. FindRegions removes it only if the
// region is kept, so a rejected one is handed out again for the next fill.
std::shared_ptr<MovingRegion> Detector::NextRegion(uint8_t label, int32_t level) {
    if (segmentation_.idleRegions.empty()) {
        auto region = std::make_shared<MovingRegion>(label, Rect{}, level, intake_.currentTime);
        // With the pool full the region belongs to its holders alone and is freed with the last of
        // them.
        if (segmentation_.regionPool.size() >= kRegionPoolSize) return region;
        if (segmentation_.regionPool.empty()) {
            segmentation_.regionPool.reserve(kRegionPoolSize);
            segmentation_.idleRegions.reserve(kRegionPoolSize);
        }
        // A new region is listed as idle too, so that the caller's removal works the same for new
        // and reused ones.
        segmentation_.idleRegions.push_back(segmentation_.regionPool.size());
        segmentation_.regionPool.push_back(region);
        return region;
    }
    const std::shared_ptr<MovingRegion>& region = segmentation_.regionPool[segmentation_.idleRegions.back()];
    region->Reset(label, Rect{}, level, intake_.currentTime);
    return region;
}

// The mask is a copy of diff over the region's rectangle, clipped to the
// image; its buffer is used again when it is big enough and nobody else holds it.
void Detector::CopyMask(MovingRegion& region) const {
    const Rect& r = region.rect;
    const int64_t left = std::max<int64_t>(r.left, 0), top = std::max<int64_t>(r.top, 0);
    const int64_t right = std::min<int64_t>(r.right, static_cast<int64_t>(difference_.diff.width));
    const int64_t bottom = std::min<int64_t>(r.bottom, static_cast<int64_t>(difference_.diff.height));
    const bool empty = right <= left || bottom <= top;
    const uint64_t w = empty ? 0 : static_cast<uint64_t>(right - left);
    const uint64_t h = empty ? 0 : static_cast<uint64_t>(bottom - top);
    const size_t stride = AlignedStride(w, ImageFormatGray8);
    // A buffer another holder still reads must not be overwritten. The size test is in bytes: 20
    // rows at a stride of 64 need 1280. maskCapacity is left alone on reuse, so a buffer used for
    // a small region can serve a larger one later.
    const bool reuse =
        region.mask && region.mask.use_count() == 1 && region.mask->owner && h * stride <= region.maskCapacity;
    if (!reuse) {
        region.mask = empty ? std::make_shared<Image>() : std::make_shared<Image>(w, h, ImageFormatGray8);
        region.maskCapacity = ImageBytes(*region.mask);
    } else if (empty) {
        region.mask->width = region.mask->height = 0;
        region.mask->stride = 0;
        region.mask->format = ImageFormatNone;
    } else {
        region.mask->width = w;
        region.mask->height = h;
        region.mask->stride = static_cast<int64_t>(stride);
        region.mask->format = ImageFormatGray8;
    }
    Image& out = *region.mask;
    if (empty || !out.data) return;
    // Rows are copied one by one because the strides of the two images differ. All bright pixels
    // in the rectangle are taken, including those of other blobs.
    for (int64_t y = top; y < bottom; ++y)
        std::memcpy(out.data + (y - top) * out.stride, difference_.diff.data + y * difference_.diff.stride + left,
                    static_cast<size_t>(w));
}

void Detector::ClearSegmentationLabels() {
    // Only the pixels the previous fill labelled can be non-zero inside the border.
    if (segmentation_.seg_mask.empty() || !HasArea(segmentation_.labelledArea)) return;
    Image& s = segmentation_.seg_mask[0];
    // The limits leave out the outermost rows and columns, whose border value stops the fill and
    // must survive the wipe.
    const int64_t left = std::max<int64_t>(segmentation_.labelledArea.left, 1);
    const int64_t right = std::min<int64_t>(segmentation_.labelledArea.right, static_cast<int64_t>(s.width) - 1);
    const int64_t top = std::max<int64_t>(segmentation_.labelledArea.top, 1);
    const int64_t bottom = std::min<int64_t>(segmentation_.labelledArea.bottom, static_cast<int64_t>(s.height) - 1);
    for (int64_t y = top; y < bottom && right > left; ++y)
        std::memset(s.data + y * s.stride + left, 0, static_cast<size_t>(right - left));
    // Emptied so that the next frame's fills start a new area instead of extending this one.
    segmentation_.labelledArea = {};
}

// The order is fixed: clearing the list makes the old regions idle, and old labels must be gone
// before the search, or their pixels would be passed over as already filled.
void Detector::Segment() {
    segmentation_.regions.clear();
    CollectIdleRegions();
    ClearSegmentationLabels();
    FindRegions();
    // diff stays as it is through the fills, so each mask is copied once, over the final rectangle.
    for (const auto& region : segmentation_.regions) CopyMask(*region);
    if (log->should_log(spdlog::level::trace)) {
        log->trace("[SEG] t={:.3f} total_regions={}", intake_.currentTime, segmentation_.regions.size());
        for (size_t i = 0; i < segmentation_.regions.size(); ++i) {
            const Rect& r = segmentation_.regions[i]->rect;
            const Point c = RoundedCentre(r);
            log->trace("  [SEG] R{}: center=({},{}) size={}x{} rect=[{},{},{},{}] bmax={}", i, c.x, c.y, r.Width(),
                       r.Height(), r.left, r.top, r.right, r.bottom, segmentation_.regions[i]->bmax);
        }
    }
}

// Works in two passes for each search area: the first finds the rectangle around all seeds, the
// second scans only that window and fills from each seed not labelled yet.
void Detector::FindRegions() {
    const Image& gray = intake_.current_frame->image;
    for (const SearchArea& area : geometry_.searchAreas) {
        Image& s = segmentation_.seg_mask[area.level];
        const Image& roi = geometry_.roi_mask[area.level];
        const int64_t stride = s.stride;
        // diff is binary here, so a seed is a bright ROI pixel; a negative
        // threshold makes every ROI pixel a seed, 255 or more none.
        if (geometry_.createThreshold >= 255) continue;
        // With a negative threshold dark pixels are seeds as well, so the shortcuts that skip dark
        // rows and stretches must be off.
        const bool everyPixelSeeds = geometry_.createThreshold < 0;
        const auto seeds = [&](int64_t k) { return difference_.diff.data[k] > geometry_.createThreshold; };

        // Bounding rectangle of the seeds.
        int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
        for (int64_t y = area.top; y < area.bottom; ++y) {
            if (!everyPixelSeeds && !difference_.rowHasBright[y]) continue;
            for (size_t r = difference_.rowRunBegin[y]; r < difference_.rowRunBegin[y + 1]; ++r) {
                const auto [begin, end] = area.runs[r];
                int64_t k = begin;
                while (k < end && !seeds(k)) ++k;
                if (k == end) continue;
                // The backward scan needs no lower limit, because it stops at k at the latest.
                int64_t last = end - 1;
                while (!seeds(last)) --last;
                // Taking off y * stride turns the index into a column.
                minX = std::min(minX, k - y * stride);
                maxX = std::max(maxX, last - y * stride);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
        }
        // The limits still have their starting values, so the area has no seed.
        if (minY > maxY) continue;
        // One pixel is added on each side, and right and bottom are exclusive: seeds in columns 10
        // to 20 give 9 to 22, unless the search area ends sooner.
        const Rect window{std::max(minX - 1, area.left), std::max(minY - 1, area.top), std::min(maxX + 2, area.right),
                          std::min(maxY + 2, area.bottom)};

        for (int64_t y = window.top; y < window.bottom; ++y) {
            if (!everyPixelSeeds && !difference_.rowHasBright[y]) continue;
            const uint8_t* roiRow = roi.data + y * roi.stride;
            const uint8_t* diffRow = difference_.diff.data + y * stride;
            for (int64_t x = window.left; x < window.right; ++x) {
                // A seed is bright, so dark stretches are skipped wholesale.
                if (!everyPixelSeeds) {
                    x = NextNonZero(diffRow, x, window.right);
                    if (x >= window.right) break;
                }
                const int64_t k = y * stride + x;
                // A non-zero label means an earlier fill took this pixel. That holds for rejected
                // and merged blobs too, so they are not filled twice.
                if (!roiRow[x] || !seeds(k) || s.data[k] != 0) continue;
                // The label is one byte, and the 253rd region already uses 255. Reaching the cap
                // ends the search for all remaining areas, and the regions found so far stay.
                if (segmentation_.regions.size() >= kRegionCap) {
                    ++segmentation_.regionCapHits;
                    // Warns for the first ten hits and then at every fiftieth, so a busy scene
                    // does not flood the log.
                    if (segmentation_.regionCapHits <= 10 || segmentation_.regionCapHits % 50 == 0)
                        log->warn("[SEG] moving region cap reached: regions={} limit={} hit_count={}",
                                  segmentation_.regions.size(), kRegionCapReported, segmentation_.regionCapHits);
                    return;
                }
                std::shared_ptr<MovingRegion> region =
                    NextRegion(static_cast<uint8_t>(segmentation_.regions.size() + kFirstLabel), area.level);
                FillRegion(*region, gray, x, y);
                // A region not kept stays idle for the next fill.
                if (FinishRegion(region) && !segmentation_.idleRegions.empty() &&
                    segmentation_.regionPool[segmentation_.idleRegions.back()] == region)
                    segmentation_.idleRegions.pop_back();
            }
        }
    }
}

// Grows the region over all eight neighbours with an explicit stack, so a large blob cannot
// exhaust the call stack. Only the seed was tested against the ROI, so the fill may run on through
// bright pixels outside it.
void Detector::FillRegion(MovingRegion& region, const Image& gray, int64_t x0, int64_t y0) {
    Image& s = segmentation_.seg_mask[region.level];
    const int64_t stride = s.stride;
    const uint8_t label = region.label;
    // A pixel is labelled when pushed, so it is taken and counted once.
    segmentation_.fillStack.clear();
    segmentation_.fillStack.push_back({x0, y0});
    s.data[y0 * stride + x0] = label;
    Rect& r = region.rect;
    bool first = true;
    int64_t sum = 0;
    int32_t count = 0, brightest = 0;
    static constexpr int kDx[8] = {-1, 0, 1, 0, -1, 1, -1, 1};
    static constexpr int kDy[8] = {0, -1, 0, 1, 1, 1, -1, -1};
    while (!segmentation_.fillStack.empty()) {
        const Point p = segmentation_.fillStack.back();
        segmentation_.fillStack.pop_back();
        if (first) {
            // Right and bottom are exclusive, so a single pixel gives a 1 x 1 rectangle.
            r = {p.x, p.y, p.x + 1, p.y + 1};
            first = false;
        } else {
            r.left = std::min(r.left, p.x);
            r.top = std::min(r.top, p.y);
            r.right = std::max(r.right, p.x + 1);
            r.bottom = std::max(r.bottom, p.y + 1);
        }
        // Brightness comes from the camera frame, since the difference image only says lit or not.
        const int32_t g = gray.data[p.y * gray.stride + p.x];
        brightest = std::max(brightest, g);
        sum += g;
        ++count;
        // The border of value 2 keeps the fill inside the image.
        for (int i = 0; i < 8; ++i) {
            const int64_t nx = p.x + kDx[i], ny = p.y + kDy[i];
            // A negative column would otherwise index into the row above, and a negative row would
            // fall before the buffer.
            if (nx < 0 || ny < 0) continue;
            const int64_t k = ny * stride + nx;
            // Values above 1 are the border and the labels, this region's own included.
            if (difference_.diff.data[k] == 0 || s.data[k] > 1) continue;
            s.data[k] = label;
            segmentation_.fillStack.push_back({nx, ny});
        }
    }
    region.bmax = brightest;
    region.bsum = sum;
    region.bcnt = count;
    region.bavg = count >= 1 ? static_cast<int32_t>(sum / count) : 0;
    // Every fill is added, even if its region is rejected afterwards, because its labels have to
    // be wiped as well.
    segmentation_.labelledArea = HasArea(segmentation_.labelledArea) ? Union(segmentation_.labelledArea, r) : r;
}

// Returns true only if the region was added to the list. After false the caller may hand out the
// same object again, so nothing may keep a reference to it.
bool Detector::FinishRegion(const std::shared_ptr<MovingRegion>& region) {
    const Rect& r = region->rect;
    const int64_t w = r.Width(), h = r.Height();
    // One side above the threshold is enough: at 3, a 4 x 1 streak passes and a 3 x 3 dot does
    // not.
    if (!(w > options.regionWidthThresh || h > options.regionWidthThresh)) {
        WriteSegmentationRow(*region, "too_small");
        return false;
    }
    const int64_t longer = std::max(w, h), shorter = std::min(w, h);
    // Small blobs are exempt, as their ratio is too coarse to judge. With a minimum of 1.5, a 30 x
    // 24 blob has 1.25 and is rejected, while a 20 x 20 one is not tested.
    if (options.MinAspectRatio > 0 && longer > 20 && shorter > 0) {
        const float aspect = static_cast<float>(longer) / static_cast<float>(shorter);
        if (aspect < options.MinAspectRatio) {
            log->trace("[SEG] t={:.3f} rejected circular blob aspect={:.2f} size={}x{}", intake_.currentTime, aspect, w,
                       h);
            return false;
        }
    }
    // A value below 1 turns the limit off. A side equal to the limit is already too large.
    if (options.MaxDetectSize >= 1 && (w >= options.MaxDetectSize || h >= options.MaxDetectSize)) {
        WriteSegmentationRow(*region, "max_detect_size");
        return false;
    }
    region->point = RoundedCentre(r);
    const int64_t border = options.SegmentationMergeBorder;
    for (auto& q : segmentation_.regions) {
        const Rect& o = q->rect;
        // Rectangles merge when the gap between them is less than the border on both axes. With a
        // border of 5 and r.right at 100, an o.left of 104 merges and 105 does not. The first
        // match in list order takes the blob.
        if (o.left < r.right + border && o.right > r.left - border && o.top < r.bottom + border &&
            o.bottom > r.top - border) {
            q->rect = HasArea(o) ? Union(o, r) : r;
            q->point = RoundedCentre(q->rect);
            log->trace("[SEG] t={:.3f} merged blob into existing region", intake_.currentTime);
            return false;
        }
    }
    segmentation_.regions.push_back(region);
    WriteSegmentationRow(*region, "accepted");
    return true;
}

void Detector::WriteSegmentationRow(const MovingRegion& region, const char* reason) const {
    // Leaving here first avoids formatting a row for every blob when diagnostics are off.
    if (!DiagnosticsOn()) return;
    const Rect& r = region.rect;
    AppendDiagnosticRow("builtin_segmentation.tsv",
                        fmt::format("{}\t{:.15g}\tsegmentation\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}", SourceLabel(),
                                    intake_.currentTime, reason, r.left, r.top, r.right, r.bottom, r.Width(),
                                    r.Height(), region.bmax, region.bavg, region.bcnt));
}

}  // namespace Simd::Motion::Detector
