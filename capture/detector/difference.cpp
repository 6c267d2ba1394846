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

uint8_t* Row(Image& img, int64_t y) { return img.data + y * img.stride; }
const uint8_t* Row(const Image& img, int64_t y) { return img.data + y * img.stride; }

uint8_t ToByte(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

}  // namespace

void Detector::EstimateDifference() {
    const Image& gray = current_frame->image;
    const int64_t w = workSize.width, h = workSize.height;
    if (!hasPrevious) {
        for (int64_t y = 0; y < h; ++y) {
            std::memcpy(Row(last_frame, y), Row(gray, y), static_cast<size_t>(w));
            std::memset(Row(diff, y), 0, static_cast<size_t>(w));
        }
        std::fill(rowHasBright.begin(), rowHasBright.end(), 0);
        hasPrevious = true;
        return;
    }

    const bool adaptive = options.AdaptiveThreshK > 0 && !blocks.empty();
    if (adaptive) {
        if (blockThresholds.size() != blocks.size()) blockThresholds.assign(blocks.size(), options.brightThreshold);
        if (++blockThresholdCounter >= 10) {
            blockThresholdCounter = 0;
            ComputeBlockThresholds(gray);  // needs last_frame before it is overwritten below
        }
    }

    // Where the median reads from: the running maximum when accumulating
    // before the threshold, else the plain difference.
    const bool accumulating = options.AccumFrames > 1;
    const bool accumBefore = accumulating && options.AccumBeforeBinarize;
    Image& source = accumBefore ? accum : preMedian;
    const bool restartWindow = accumCount == 0;
    const bool useRoi = options.DifferenceRoiMaskEnable && !roi_mask.empty() && roi_mask[0].data;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* mask = useRoi ? Row(roi_mask[0], y) : onesRow.data();
        const uint8_t* prev = accumBefore && !restartWindow ? Row(accum, y) : zeroRow.data();
        DiffMaskMaxRow(Row(gray, y), Row(last_frame, y), mask, prev, Row(source, y), w);
    }
    if (accumBefore && ++accumCount >= options.AccumFrames) accumCount = 0;

    ThresholdRows(gray);
    if (accumulating && !accumBefore && ++accumCount >= options.AccumFrames) accumCount = 0;
}

void Detector::ComputeBlockThresholds(const Image& gray) {
    const bool useRoi = options.DifferenceRoiMaskEnable && !roi_mask.empty() && roi_mask[0].data;
    const int64_t w = workSize.width, h = workSize.height;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        if (b.count == 0) {
            blockThresholds[i] = 255;
            continue;
        }
        const int64_t left = std::max<int64_t>(b.left, 0), right = std::min(b.right, w);
        const int64_t top = std::max<int64_t>(b.top, 0), bottom = std::min(b.bottom, h);
        uint64_t sum = 0, squares = 0;
        for (int64_t y = top; y < bottom && right > left; ++y) {
            const uint8_t* mask = useRoi ? Row(roi_mask[0], y) + left : onesRow.data();
            DiffSumsRow(Row(gray, y) + left, Row(last_frame, y) + left, mask, right - left, sum, squares);
        }
        const double m = static_cast<double>(sum) / b.count;
        const double v = std::max(static_cast<double>(squares) / b.count - m * m, 0.0);
        const int64_t level = std::min<int64_t>(std::lround(std::sqrt(v) * options.AdaptiveThreshK + m), 255);
        blockThresholds[i] = static_cast<int32_t>(std::max<int64_t>(options.brightThreshold, level));
    }
}

void Detector::ThresholdRows(const Image& gray) {
    (void)gray;
    const int64_t w = workSize.width, h = workSize.height;
    const bool accumulating = options.AccumFrames > 1;
    const bool accumAfter = accumulating && !options.AccumBeforeBinarize;
    const bool restartWindow = accumCount == 0;
    const Image& source = accumulating && options.AccumBeforeBinarize ? accum : preMedian;
    const bool adaptive = options.AdaptiveThreshK > 0 && !blockThresholds.empty() && blockSide > 0;
    const uint8_t globalThreshold = ToByte(options.brightThreshold);

    const bool hits = options.hitAccumIncrement > 0 && hitMap.data;
    uint8_t hitIncrement = 0, hitDecay = 0, hitLimit = 0;
    if (hits) {
        hitIncrement = ToByte(options.hitAccumIncrement);
        if (++hitDecayCounter >= options.hitAccumDecayInterval) {
            hitDecayCounter = 0;
            hitDecay = hitDecayImage.data[0];
        }
        hitLimit = ToByte(static_cast<int64_t>(options.hitSuppressThreshold) - 1);
        hitLimit = std::min<uint8_t>(hitLimit, 254);
    }
    const bool useRoi = !roi_mask.empty() && roi_mask[0].data;

    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* up = Row(source, y > 0 ? y - 1 : y);
        const uint8_t* down = Row(source, y + 1 < h ? y + 1 : y);
        PlusMedianRow(up, Row(source, y), down, medianRow.data(), w);
        uint8_t* out = Row(diff, y);
        if (adaptive) {
            size_t i = static_cast<size_t>(y / blockSide * blocksPerRow);
            for (int64_t left = 0; left < w; left += blockSide, ++i) {
                const int64_t n = std::min(blockSide, w - left);
                ThresholdRow(medianRow.data() + left, out + left, n, ToByte(blockThresholds[i]));
            }
        } else {
            ThresholdRow(medianRow.data(), out, w, globalThreshold);
        }
        if (accumAfter) {
            const uint8_t* prev = restartWindow ? zeroRow.data() : Row(accum, y);
            MaxRow(out, prev, Row(accum, y), out, w);
        }
        if (hits) HitMapRow(out, Row(hitMap, y), w, hitIncrement, hitDecay, hitLimit);
        // Seeds lie inside the one-pixel border and inside the region of interest.
        rowHasBright[y] = y > 0 && y < h - 1 && w > 2 &&
                          AnyMaskedRow(out + 1, useRoi ? Row(roi_mask[0], y) + 1 : onesRow.data(), w - 2);
    }
}

}  // namespace Simd::Motion::Detector
