// Calibration: working geometry, region of interest, threshold blocks,
// search area and buffers for one frame size.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/detector/detector.h"
#include "capture/detector/geometry.h"
#include "imaging/resize.h"

namespace Simd::Motion::Detector {

namespace {

constexpr int32_t kGray8 = 1;

Size Halve(Size s, int64_t times) {
    for (int64_t i = 0; i < times; ++i) {
        s.width = (s.width + 1) / 2;
        s.height = (s.height + 1) / 2;
    }
    return s;
}

Image MakeGray(const Size& s) {
    return Image(static_cast<uint64_t>(s.width), static_cast<uint64_t>(s.height), kGray8);
}

void FillImage(Image& img, uint8_t value) {
    for (uint64_t y = 0; y < img.height; ++y) std::memset(img.data + y * img.stride, value, img.width);
}

bool SameSize(const Image& img, const Size& s) {
    return img.data && static_cast<int64_t>(img.width) == s.width && static_cast<int64_t>(img.height) == s.height;
}

}  // namespace

void Detector::Calibrate(const Size& size) {
    if (size == frameSize) return;
    frameSize = size;
    // A negative level count would halve forever; it means no halving.
    const int64_t levelMax = std::max<int64_t>(options.CalibrationScaleLevelMax, 0);
    levels = std::min<int64_t>(levelMax, std::max<int64_t>(0, 1 - levelBias));
    levelCount = 1 - levels;
    scale = int64_t{1} << levels;
    workSize = Halve(frameSize, levels);
    SetRoiPolygon();
    InitSearchArea();
    BuildRoiMask();
    AllocateBuffers();
}

void Detector::SetRoiPolygon() {
    const int64_t w = workSize.width, h = workSize.height;
    roiPolygon.clear();
    if (model.roi.size() < 3) {
        roiPolygon = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        return;
    }
    for (const auto& p : model.roi) {
        const int64_t x = RoundHalfAway((p.x + 1.0) * static_cast<double>(w) / 2.0);
        const int64_t y = RoundHalfAway((1.0 - p.y) * static_cast<double>(h) / 2.0);
        roiPolygon.push_back({std::clamp<int64_t>(x, 0, std::max<int64_t>(w - 1, 0)),
                              std::clamp<int64_t>(y, 0, std::max<int64_t>(h - 1, 0))});
    }
}

void Detector::InitSearchArea() {
    searchAreas.clear();
    const Size s = Halve(workSize, levelCount - 1);
    SearchArea area;
    area.left = 1;
    area.top = 1;
    area.right = s.width - 1;
    area.bottom = s.height - 1;
    area.level = static_cast<int32_t>(levelCount - 1);
    searchAreas.push_back(std::move(area));
}

void Detector::BuildRoiMask() {
    if (roi_mask.empty() || !SameSize(roi_mask[0], workSize)) {
        roi_mask.clear();
        for (int64_t i = 0; i < levelCount; ++i) roi_mask.push_back(MakeGray(Halve(workSize, i)));
    }
    Image& level0 = roi_mask[0];
    const int64_t w = workSize.width, h = workSize.height;
    if (model.mask.data && model.mask.format == kGray8 && model.mask.width > 0 && model.mask.height > 0) {
        if (SameSize(model.mask, workSize)) {
            for (int64_t y = 0; y < h; ++y)
                std::memcpy(level0.data + y * level0.stride, model.mask.data + y * model.mask.stride, w);
        } else if (w > 0 && h > 0) {
            Resize(model.mask.data, static_cast<size_t>(model.mask.stride), model.mask.width, model.mask.height,
                   level0.data, static_cast<size_t>(level0.stride), static_cast<size_t>(w), static_cast<size_t>(h), 1,
                   ResizeMethod::Bilinear);
            // Interpolated edge values would keep only some bits of a difference
            // after the bitwise AND; the mask is either in or out.
            for (int64_t y = 0; y < h; ++y) {
                uint8_t* row = level0.data + y * level0.stride;
                for (int64_t x = 0; x < w; ++x) row[x] = row[x] > 127 ? 255 : 0;
            }
        }
    } else {
        for (auto& img : roi_mask) FillImage(img, 0);
        int64_t minY = INT64_MAX, maxY = INT64_MIN;
        for (const auto& p : roiPolygon) {
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        std::vector<int64_t> crossings;
        const size_t n = roiPolygon.size();
        for (int64_t r = std::max<int64_t>(minY, 0); r < std::min(maxY, h); ++r) {
            crossings.clear();
            for (size_t i = 0; i < n; ++i) {
                const Point& a = roiPolygon[(i + n - 1) % n];
                const Point& b = roiPolygon[i];
                if ((r < a.y && r >= b.y) || (r >= a.y && r < b.y))
                    crossings.push_back(a.x + (b.x - a.x) * (r - a.y) / (b.y - a.y));
            }
            std::sort(crossings.begin(), crossings.end());
            uint8_t* row = level0.data + r * level0.stride;
            for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
                const int64_t from = std::max<int64_t>(crossings[i], 0);
                const int64_t to = std::min(crossings[i + 1], w);
                if (to > from) std::memset(row + from, 255, static_cast<size_t>(to - from));
            }
        }
    }
    roiRowFull.assign(static_cast<size_t>(std::max<int64_t>(h, 0)), 0);
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = level0.data + y * level0.stride;
        roiRowFull[y] = std::all_of(row, row + w, [](uint8_t v) { return v == 255; });
    }
    BuildBlocks();
    for (auto& area : searchAreas) {
        area.runs.clear();
        const Image& m = roi_mask[area.level];
        rowRunBegin.assign(static_cast<size_t>(std::max<int64_t>(h, 0)) + 1, 0);
        for (int64_t y = area.top; y < area.bottom; ++y) {
            rowRunBegin[y] = area.runs.size();
            const uint8_t* row = m.data + y * m.stride;
            int64_t x = area.left;
            while (x < area.right) {
                while (x < area.right && row[x] == 0) ++x;
                const int64_t begin = x;
                while (x < area.right && row[x] != 0) ++x;
                if (x > begin) area.runs.push_back({y * m.stride + begin, y * m.stride + x});
            }
        }
        for (int64_t y = std::max<int64_t>(area.bottom, 0); y <= h; ++y) rowRunBegin[y] = area.runs.size();
    }
}

void Detector::BuildBlocks() {
    blocks.clear();
    blockSide = 0;
    blocksPerRow = 0;
    if (roi_mask.empty() || !roi_mask[0].data) return;
    const Image& m = roi_mask[0];
    const int64_t w = static_cast<int64_t>(m.width), h = static_cast<int64_t>(m.height);
    int64_t s = std::min(w, h) / 4;
    s = std::max<int64_t>(std::min<int64_t>(s, 160), 96);
    blockSide = s;
    blocksPerRow = (w + s - 1) / s;
    for (int64_t top = 0; top < h; top += s) {
        const int64_t bottom = std::min(top + s, h);
        for (int64_t left = 0; left < w; left += s) {
            const int64_t right = std::min(left + s, w);
            int32_t count = 0;
            for (int64_t y = top; y < bottom; ++y) {
                const uint8_t* row = m.data + y * m.stride;
                for (int64_t x = left; x < right; ++x) count += row[x] != 0;
            }
            if (count == 0) count = static_cast<int32_t>((right - left) * (bottom - top));
            blocks.push_back({left, top, right, bottom, count});
        }
    }
}

void Detector::AllocateBuffers() {
    scaled.clear();
    scaled.push_back(MakeGray(frameSize));
    for (int64_t i = 1; i <= levels; ++i) scaled.push_back(MakeGray(Halve(frameSize, i)));
    work_buffer.clear();
    difference.clear();
    for (int64_t i = 0; i < levelCount; ++i) {
        work_buffer.push_back(MakeGray(workSize));
        difference.push_back(MakeGray(workSize));
    }
    // Reserve that no stage reads; kept for the memory report.
    texture.clear();
    const bool gradients = options.DifferenceDxFeatureWeight != 0 || options.DifferenceDyFeatureWeight != 0;
    const int64_t features = gradients ? 3 : 1;
    for (int64_t i = 0; i < levelCount; ++i)
        for (int64_t k = 0; k < 5 * features; ++k) texture.push_back(MakeGray(Halve(workSize, i)));

    last_frame = MakeGray(workSize);
    diff = MakeGray(workSize);
    accum = MakeGray(workSize);
    preMedian = MakeGray(workSize);
    FillImage(accum, 0);
    FillImage(diff, 0);
    hasPrevious = false;
    accumCount = 0;
    blockThresholds.assign(blocks.size(), options.brightThreshold);
    blockThresholdCounter = 0;
    hitMap = Image();
    hitMask = Image();
    hitDecayImage = Image();
    if (options.hitAccumIncrement > 0) {
        hitMap = MakeGray(workSize);
        hitMask = MakeGray(workSize);
        hitDecayImage = MakeGray(workSize);
        FillImage(hitMap, 0);
        FillImage(hitDecayImage, static_cast<uint8_t>(std::clamp(options.hitAccumDecay, 0, 255)));
    }
    seg_mask.clear();
    for (int64_t i = 0; i < levelCount; ++i) {
        Image s = MakeGray(Halve(workSize, i));
        FillImage(s, 0);
        // The border stays 2 for good: no fill ever writes it.
        const int64_t w = static_cast<int64_t>(s.width), h = static_cast<int64_t>(s.height);
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = s.data + y * s.stride;
            if (y == 0 || y == h - 1) {
                std::memset(row, 2, static_cast<size_t>(w));
            } else {
                row[0] = 2;
                row[w - 1] = 2;
            }
        }
        seg_mask.push_back(std::move(s));
    }
    labelledArea = {};
    hitDecayCounter = 0;
    frameInterval = 0.04;
    // Clamped before the conversion: beyond these bounds every pixel, or none, seeds.
    const double create = options.SegmentationCreateThreshold * 255;
    createThreshold = static_cast<int32_t>(std::isnan(create) ? 255.0 : std::clamp(create, -1.0, 256.0));
    const double w = static_cast<double>(workSize.width), h = static_cast<double>(workSize.height);
    const double shift = (w * w + h * h) * options.ClassificationShiftMin * options.ClassificationShiftMin;
    shiftThreshold = shift < 9.2e18 ? static_cast<int64_t>(shift) : INT64_MAX;

    const size_t width = static_cast<size_t>(std::max<int64_t>(workSize.width, 0));
    medianRow.assign(width, 0);
    medianAbove.assign(width, 0);
    zeroRow.assign(width, 0);
    onesRow.assign(width, 255);
    rowHasBright.assign(static_cast<size_t>(std::max<int64_t>(workSize.height, 0)), 0);
    hitRowLive.assign(rowHasBright.size(), 0);
    fillStack.reserve(4096);
}

}  // namespace Simd::Motion::Detector
