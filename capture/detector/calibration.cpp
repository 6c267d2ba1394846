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

// Each step rounds up, so an odd edge keeps its last pixel and a positive edge never falls to 0:
// 135 becomes 68, then 34.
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

// Writes only the visible width of each row; bytes between width and stride are left as they were.
void FillImage(Image& img, uint8_t value) {
    for (uint64_t y = 0; y < img.height; ++y) std::memset(img.data + y * img.stride, value, img.width);
}

// An image without data matches no size, so callers treat it as one still to be made.
bool SameSize(const Image& img, const Size& s) {
    return img.data && static_cast<int64_t>(img.width) == s.width && static_cast<int64_t>(img.height) == s.height;
}

}  // namespace

// A repeated size returns before anything is rebuilt or cleared, so running state survives from
// frame to frame. For a new size the order matters: the polygon needs workSize, BuildRoiMask fills
// the runs of the area InitSearchArea made, and AllocateBuffers sizes the thresholds from the
// blocks BuildRoiMask had built.
void Detector::Calibrate(const Size& size) {
    if (size == geometry_.frameSize) return;
    geometry_.frameSize = size;
    // A negative level count would halve forever; it means no halving.
    const int64_t levelMax = std::max<int64_t>(options.CalibrationScaleLevelMax, 0);
    // A bias of 1 or more asks for no halving and each step below that for one more, up to the
    // cap: bias -1 with a cap of 3 gives 2.
    geometry_.levels = std::min<int64_t>(levelMax, std::max<int64_t>(0, 1 - geometry_.levelBias));
    geometry_.levelCount = 1 - geometry_.levels;
    geometry_.scale = int64_t{1} << geometry_.levels;
    geometry_.workSize = Halve(geometry_.frameSize, geometry_.levels);
    SetRoiPolygon();
    InitSearchArea();
    BuildRoiMask();
    AllocateBuffers();
}

void Detector::SetRoiPolygon() {
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    geometry_.roiPolygon.clear();
    if (model.roi.size() < 3) {
        // The corners lie at w and h, not one less, because the polygon fill leaves out its right
        // and bottom ends; this way the last column and row are inside.
        geometry_.roiPolygon = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        return;
    }
    for (const auto& p : model.roi) {
        // Model points run from -1 to 1 with y pointing up, while pixel rows count down, hence the
        // flipped sign for y. On a 960 by 540 picture (0.5, 0.5) becomes (720, 135).
        const int64_t x = RoundHalfAway((p.x + 1.0) * static_cast<double>(w) / 2.0);
        const int64_t y = RoundHalfAway((1.0 - p.y) * static_cast<double>(h) / 2.0);
        // The inner max keeps the upper bound from dropping below 0 on an empty picture, since
        // std::clamp is undefined when its bounds cross.
        geometry_.roiPolygon.push_back({std::clamp<int64_t>(x, 0, std::max<int64_t>(w - 1, 0)),
                                        std::clamp<int64_t>(y, 0, std::max<int64_t>(h - 1, 0))});
    }
}

void Detector::InitSearchArea() {
    geometry_.searchAreas.clear();
    const Size s = Halve(geometry_.workSize, geometry_.levelCount - 1);
    SearchArea area;
    // The one-pixel rim stays outside the area; right and bottom are exclusive. The segmentation
    // mask holds its border value on such a rim.
    area.left = 1;
    area.top = 1;
    area.right = s.width - 1;
    area.bottom = s.height - 1;
    area.level = static_cast<int32_t>(geometry_.levelCount - 1);
    geometry_.searchAreas.push_back(std::move(area));
}

// Level 0 comes from the model's mask if it has a usable one, otherwise from the polygon. The
// full-row flags, blocks and runs are all derived from that level or its siblings, so they must
// follow it.
void Detector::BuildRoiMask() {
    if (geometry_.roi_mask.empty() || !SameSize(geometry_.roi_mask[0], geometry_.workSize)) {
        geometry_.roi_mask.clear();
        for (int64_t i = 0; i < geometry_.levelCount; ++i)
            geometry_.roi_mask.push_back(MakeGray(Halve(geometry_.workSize, i)));
    }
    Image& level0 = geometry_.roi_mask[0];
    const int64_t w = geometry_.workSize.width, h = geometry_.workSize.height;
    if (model.mask.data && model.mask.format == kGray8 && model.mask.width > 0 && model.mask.height > 0) {
        if (SameSize(model.mask, geometry_.workSize)) {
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
        // The images may be reused from an earlier call, and the fill below only ever sets pixels,
        // so an old shape would otherwise remain.
        for (auto& img : geometry_.roi_mask) FillImage(img, 0);
        int64_t minY = INT64_MAX, maxY = INT64_MIN;
        for (const auto& p : geometry_.roiPolygon) {
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
        std::vector<int64_t> crossings;
        const size_t n = geometry_.roiPolygon.size();
        // Even-odd scanline fill: the outline's crossings with each row are sorted and the pixels
        // between each pair are set. A concave outline simply yields more pairs.
        for (int64_t r = std::max<int64_t>(minY, 0); r < std::min(maxY, h); ++r) {
            crossings.clear();
            for (size_t i = 0; i < n; ++i) {
                // The index wraps, so the first point is joined to the last and the outline
                // closes.
                const Point& a = geometry_.roiPolygon[(i + n - 1) % n];
                const Point& b = geometry_.roiPolygon[i];
                // An edge owns its upper end but not its lower one. A corner the outline passes
                // through therefore counts once and a turning point twice or not at all, which
                // keeps crossings in pairs. Level edges never match, so the division cannot be by
                // zero. The edge (100, 0) to (200, 50) crosses row 10 at x = 120.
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
    difference_.roiRowFull.assign(static_cast<size_t>(std::max<int64_t>(h, 0)), 0);
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* row = level0.data + y * level0.stride;
        // Only 255 counts as full, as it is the one value that leaves a byte unchanged under a
        // bitwise AND.
        difference_.roiRowFull[y] = std::all_of(row, row + w, [](uint8_t v) { return v == 255; });
    }
    BuildBlocks();
    for (auto& area : geometry_.searchAreas) {
        area.runs.clear();
        const Image& m = geometry_.roi_mask[area.level];
        // The runs of row y are those from rowRunBegin[y] up to rowRunBegin[y + 1], hence the
        // extra entry. With two runs in row 1 and one in row 2, entries 1 to 3 are 0, 2 and 3. The
        // table is reset for each area; InitSearchArea makes just one.
        difference_.rowRunBegin.assign(static_cast<size_t>(std::max<int64_t>(h, 0)) + 1, 0);
        for (int64_t y = area.top; y < area.bottom; ++y) {
            difference_.rowRunBegin[y] = area.runs.size();
            const uint8_t* row = m.data + y * m.stride;
            int64_t x = area.left;
            while (x < area.right) {
                while (x < area.right && row[x] == 0) ++x;
                const int64_t begin = x;
                while (x < area.right && row[x] != 0) ++x;
                // Runs are half-open byte offsets from the start of the image data, stride
                // included, so they fit only images with the same stride as this mask.
                if (x > begin) area.runs.push_back({y * m.stride + begin, y * m.stride + x});
            }
        }
        // Rows from the area's bottom on get the total, which closes the last row's range and
        // makes the later ones empty.
        for (int64_t y = std::max<int64_t>(area.bottom, 0); y <= h; ++y) difference_.rowRunBegin[y] = area.runs.size();
    }
}

void Detector::BuildBlocks() {
    geometry_.blocks.clear();
    geometry_.blockSide = 0;
    geometry_.blocksPerRow = 0;
    if (geometry_.roi_mask.empty() || !geometry_.roi_mask[0].data) return;
    const Image& m = geometry_.roi_mask[0];
    const int64_t w = static_cast<int64_t>(m.width), h = static_cast<int64_t>(m.height);
    int64_t s = std::min(w, h) / 4;
    // A quarter of the shorter edge, held between 96 and 160: 540 gives 135, 1080 gives 160 and
    // 240 gives 96.
    s = std::max<int64_t>(std::min<int64_t>(s, 160), 96);
    geometry_.blockSide = s;
    // Rounded up, so a narrower block covers the remainder: 960 pixels at side 135 make 8 blocks,
    // the last 15 wide. Blocks are stored row by row, so pixel (x, y) belongs to block y / s *
    // blocksPerRow + x / s.
    geometry_.blocksPerRow = (w + s - 1) / s;
    for (int64_t top = 0; top < h; top += s) {
        const int64_t bottom = std::min(top + s, h);
        for (int64_t left = 0; left < w; left += s) {
            const int64_t right = std::min(left + s, w);
            int32_t count = 0;
            for (int64_t y = top; y < bottom; ++y) {
                const uint8_t* row = m.data + y * m.stride;
                for (int64_t x = left; x < right; ++x) count += row[x] != 0;
            }
            // A block wholly outside the mask gets its full area instead, so no stored count is 0.
            if (count == 0) count = static_cast<int32_t>((right - left) * (bottom - top));
            geometry_.blocks.push_back({left, top, right, bottom, count});
        }
    }
}

// Besides allocating, this drops what was gathered at the former size: accumulation, block
// thresholds, hit images and labels all start afresh.
void Detector::AllocateBuffers() {
    geometry_.scaled.clear();
    geometry_.scaled.push_back(MakeGray(geometry_.frameSize));
    // The last entry has the size of workSize, as both are the frame halved `levels` times.
    for (int64_t i = 1; i <= geometry_.levels; ++i) geometry_.scaled.push_back(MakeGray(Halve(geometry_.frameSize, i)));
    geometry_.work_buffer.clear();
    difference_.difference.clear();
    for (int64_t i = 0; i < geometry_.levelCount; ++i) {
        geometry_.work_buffer.push_back(MakeGray(geometry_.workSize));
        difference_.difference.push_back(MakeGray(geometry_.workSize));
    }
    // Reserve that no stage reads; kept for the memory report.
    geometry_.texture.clear();
    const bool gradients = options.DifferenceDxFeatureWeight != 0 || options.DifferenceDyFeatureWeight != 0;
    const int64_t features = gradients ? 3 : 1;
    for (int64_t i = 0; i < geometry_.levelCount; ++i)
        for (int64_t k = 0; k < 5 * features; ++k) geometry_.texture.push_back(MakeGray(Halve(geometry_.workSize, i)));

    intake_.last_frame = MakeGray(geometry_.workSize);
    difference_.diff = MakeGray(geometry_.workSize);
    difference_.accum = MakeGray(geometry_.workSize);
    difference_.preMedian = MakeGray(geometry_.workSize);
    FillImage(difference_.accum, 0);
    FillImage(difference_.diff, 0);
    // The new last_frame holds no picture yet, so nothing may be compared with it.
    intake_.hasPrevious = false;
    difference_.accumCount = 0;
    difference_.blockThresholds.assign(geometry_.blocks.size(), options.brightThreshold);
    difference_.blockThresholdCounter = 0;
    // Emptied first, so that images from an earlier calibration do not linger when hit
    // accumulation is off.
    difference_.hitMap = Image();
    difference_.hitMask = Image();
    difference_.hitDecayImage = Image();
    if (options.hitAccumIncrement > 0) {
        difference_.hitMap = MakeGray(geometry_.workSize);
        difference_.hitMask = MakeGray(geometry_.workSize);
        difference_.hitDecayImage = MakeGray(geometry_.workSize);
        FillImage(difference_.hitMap, 0);
        // Clamped before narrowing: a decay of 300 becomes 255, where a bare cast would wrap it to
        // 44.
        FillImage(difference_.hitDecayImage, static_cast<uint8_t>(std::clamp(options.hitAccumDecay, 0, 255)));
    }
    segmentation_.seg_mask.clear();
    for (int64_t i = 0; i < geometry_.levelCount; ++i) {
        Image s = MakeGray(Halve(geometry_.workSize, i));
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
        segmentation_.seg_mask.push_back(std::move(s));
    }
    segmentation_.labelledArea = {};
    difference_.hitDecayCounter = 0;
    intake_.frameInterval = 0.04;
    // Clamped before the conversion: beyond these bounds every pixel, or none, seeds.
    const double create = options.SegmentationCreateThreshold * 255;
    // NaN is caught first because std::clamp would pass it on and its conversion to an integer is
    // undefined. Fractions are cut off: 0.1 gives 25.
    geometry_.createThreshold = static_cast<int32_t>(std::isnan(create) ? 255.0 : std::clamp(create, -1.0, 256.0));
    const double w = static_cast<double>(geometry_.workSize.width), h = static_cast<double>(geometry_.workSize.height);
    // The option is a share of the picture's diagonal and the result stays squared, so it must be
    // compared with a squared distance. At 960 by 540 a share of 0.05 gives 3033.
    const double shift = (w * w + h * h) * options.ClassificationShiftMin * options.ClassificationShiftMin;
    // Too large a value, or NaN, fails the comparison and becomes the largest integer instead of
    // an undefined conversion.
    geometry_.shiftThreshold = shift < 9.2e18 ? static_cast<int64_t>(shift) : INT64_MAX;

    const size_t width = static_cast<size_t>(std::max<int64_t>(geometry_.workSize.width, 0));
    difference_.medianRow.assign(width, 0);
    difference_.medianAbove.assign(width, 0);
    difference_.zeroRow.assign(width, 0);
    difference_.onesRow.assign(width, 255);
    difference_.rowHasBright.assign(static_cast<size_t>(std::max<int64_t>(geometry_.workSize.height, 0)), 0);
    difference_.hitRowLive.assign(difference_.rowHasBright.size(), 0);
    // Only capacity is set aside here; the stack can still grow past it.
    segmentation_.fillStack.reserve(4096);
}

}  // namespace Simd::Motion::Detector
