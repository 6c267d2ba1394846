// Difference image: |current - previous| limited to the region of interest,
// accumulated over a window, median-filtered, thresholded and purged of
// persistently lit pixels. Rows are processed while they sit in cache.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/detector/detector.h"
#include "capture/detector/difference_kernels.h"

namespace Simd::Motion::Detector {

namespace {

uint8_t* Row(Image& img, int64_t y) {
    return img.data + y * img.stride;
}
const uint8_t* Row(const Image& img, int64_t y) {
    return img.data + y * img.stride;
}

uint8_t ToByte(int64_t v) {
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

}  // namespace

void Detector::EstimateDifference() {
    const Image& gray = intake_.current_frame->image;
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    if (!intake_.hasPrevious || intake_.restartDifference) {
        if (intake_.restartDifference) {
            intake_.restartTime = intake_.currentTime;
            LeaveChainsBeforeRestart();
        }
        intake_.restartDifference = false;
        // The window of kept differences goes on, emptied: what it held is
        // from before, and would stand again where it was.
        const bool kept = difference_.accum.data != nullptr;
        for (int64_t y = 0; y < h; ++y) {
            std::memcpy(Row(intake_.last_frame, y), Row(gray, y), static_cast<size_t>(w));
            std::memset(Row(difference_.diff, y), 0, static_cast<size_t>(w));
            if (kept) std::memset(Row(difference_.accum, y), 0, static_cast<size_t>(w));
        }
        std::fill(difference_.rowHasBright.begin(), difference_.rowHasBright.end(), 0);
        intake_.hasPrevious = true;
        return;
    }

    const bool adaptive = options.AdaptiveThreshK > 0 && !geometry_.blocks.empty();
    if (adaptive) {
        if (difference_.blockThresholds.size() != geometry_.blocks.size())
            difference_.blockThresholds.assign(geometry_.blocks.size(), options.brightThreshold);
        if (++difference_.blockThresholdCounter >= 10) {
            difference_.blockThresholdCounter = 0;
            ComputeBlockThresholds(gray);  // needs last_frame before it is overwritten below
        }
    }

    // Rows flow through in one sweep: the difference of row y + 1 is ready
    // before the median of row y needs it, so each row is read from cache.
    BeginRowPass();
    for (int64_t y = 0; y < h; ++y) {
        DifferenceRow(y);
        if (y >= 1) ThresholdRow(y - 1);
    }
    if (h >= 1) ThresholdRow(h - 1);
    const bool accumulating = options.AccumFrames > 1;
    if (accumulating && ++difference_.accumCount >= options.AccumFrames) difference_.accumCount = 0;
}

void Detector::ComputeBlockThresholds(const Image& gray) {
    const bool useRoi = options.DifferenceRoiMaskEnable && !geometry_.roi_mask.empty() && geometry_.roi_mask[0].data;
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    for (size_t i = 0; i < geometry_.blocks.size(); ++i) {
        const Block& b = geometry_.blocks[i];
        if (b.count == 0) {
            difference_.blockThresholds[i] = 255;
            continue;
        }
        const int64_t left = std::max<int64_t>(b.left, 0), right = std::min(b.right, w);
        const int64_t top = std::max<int64_t>(b.top, 0), bottom = std::min(b.bottom, h);
        uint64_t sum = 0, squares = 0;
        for (int64_t y = top; y < bottom && right > left; ++y) {
            const uint8_t* mask = useRoi ? Row(geometry_.roi_mask[0], y) + left : difference_.onesRow.data();
            DiffSumsRow(Row(gray, y) + left, Row(intake_.last_frame, y) + left, mask, right - left, sum, squares);
        }
        const double m = static_cast<double>(sum) / b.count;
        const double v = std::max(static_cast<double>(squares) / b.count - m * m, 0.0);
        const int64_t level = std::min<int64_t>(std::lround(std::sqrt(v) * options.AdaptiveThreshK + m), 255);
        difference_.blockThresholds[i] = static_cast<int32_t>(std::max<int64_t>(options.brightThreshold, level));
    }
}

void Detector::BeginRowPass() {
    DifferenceState::RowPass& p = difference_.rowPass;
    p.accumulating = options.AccumFrames > 1;
    p.accumBefore = p.accumulating && options.AccumBeforeBinarize;
    p.restartWindow = difference_.accumCount == 0;
    p.source = p.accumBefore ? &difference_.accum : &difference_.preMedian;
    p.useRoi = options.DifferenceRoiMaskEnable && !geometry_.roi_mask.empty() && geometry_.roi_mask[0].data;
    p.adaptive = options.AdaptiveThreshK > 0 && !difference_.blockThresholds.empty() && geometry_.blockSide > 0;
    p.globalThreshold = ToByte(options.brightThreshold);
    p.hits = options.hitAccumIncrement > 0 && difference_.hitMap.data;
    p.hitDecay = 0;
    if (p.hits) {
        p.hitIncrement = ToByte(options.hitAccumIncrement);
        if (++difference_.hitDecayCounter >= options.hitAccumDecayInterval) {
            difference_.hitDecayCounter = 0;
            p.hitDecay = difference_.hitDecayImage.data[0];
        }
        p.hitLimit = std::min<uint8_t>(ToByte(static_cast<int64_t>(options.hitSuppressThreshold) - 1), 254);
    }
}

void Detector::DifferenceRow(int64_t y) {
    const DifferenceState::RowPass& p = difference_.rowPass;
    const int64_t w = geometry_.workSize.width;
    // A row wholly inside the region of interest needs no masking.
    const uint8_t* mask = p.useRoi && !difference_.roiRowFull[y] ? Row(geometry_.roi_mask[0], y) : nullptr;
    const uint8_t* prev = p.accumBefore && !p.restartWindow ? Row(difference_.accum, y) : nullptr;
    DiffMaskMaxRow(Row(intake_.current_frame->image, y), Row(intake_.last_frame, y), mask, prev, Row(*p.source, y), w);
}

void Detector::ThresholdRow(int64_t y) {
    const DifferenceState::RowPass& p = difference_.rowPass;
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    const Image& source = *p.source;
    // In place from the top: the row above is read as already filtered, the
    // row below as not yet, so a one-pixel vertical line fades from its top.
    const uint8_t* up = y > 0 ? difference_.medianAbove.data() : Row(source, y);
    const uint8_t* down = Row(source, y + 1 < h ? y + 1 : y);
    PlusMedianRow(up, Row(source, y), down, difference_.medianRow.data(), w);
    uint8_t* out = Row(difference_.diff, y);
    if (p.adaptive) {
        size_t i = static_cast<size_t>(y / geometry_.blockSide * geometry_.blocksPerRow);
        for (int64_t left = 0; left < w; left += geometry_.blockSide, ++i) {
            const int64_t n = std::min(geometry_.blockSide, w - left);
            Simd::Motion::Detector::ThresholdRow(difference_.medianRow.data() + left, out + left, n,
                                                 ToByte(difference_.blockThresholds[i]));
        }
    } else {
        Simd::Motion::Detector::ThresholdRow(difference_.medianRow.data(), out, w, p.globalThreshold);
    }
    if (p.accumulating && !p.accumBefore) {
        const uint8_t* prev = p.restartWindow ? difference_.zeroRow.data() : Row(difference_.accum, y);
        MaxRow(out, prev, Row(difference_.accum, y), out, w);
    }
    if (p.hits) {
        // A dark row over a row without hits would stay as it is; most rows of
        // a still sky are such rows, so they skip the hit map entirely.
        uint8_t* hits = Row(difference_.hitMap, y);
        if (difference_.hitRowLive[y] || AnyMaskedRow(out, nullptr, w)) {
            HitMapRow(out, hits, w, p.hitIncrement, p.hitDecay, p.hitLimit);
            difference_.hitRowLive[y] = AnyMaskedRow(hits, nullptr, w);
        }
    }
    // Seeds lie inside the one-pixel border and inside the region of interest.
    const bool roiSet = !geometry_.roi_mask.empty() && geometry_.roi_mask[0].data;
    const uint8_t* mask = roiSet && !difference_.roiRowFull[y] ? Row(geometry_.roi_mask[0], y) + 1 : nullptr;
    difference_.rowHasBright[y] = y > 0 && y < h - 1 && w > 2 && AnyMaskedRow(out + 1, mask, w - 2);
    difference_.medianRow.swap(difference_.medianAbove);
}

}  // namespace Simd::Motion::Detector
