#include "plugins/cam_avstream/picture_change.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kBlock = 16;  // a coding macroblock
constexpr int32_t kStep = 4;    // 16 samples a block
constexpr int kNoise = 24;      // levels a sample may move without counting
constexpr int kChangedSamples = 2;

}  // namespace

double PictureChange::Measure(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                              int32_t bytes_per_pixel) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    const int32_t columns = (width + kStep - 1) / kStep, rows = (height + kStep - 1) / kStep;
    const int32_t blocks_wide = (width + kBlock - 1) / kBlock, blocks_high = (height + kBlock - 1) / kBlock;
    if (width != width_ || height != height_) {
        samples_.assign(static_cast<size_t>(columns) * rows, 0);
        blocks_.assign(static_cast<size_t>(blocks_wide) * blocks_high, 0);
        width_ = width;
        height_ = height;
        has_previous_ = false;
    }
    const int32_t channel = bytes_per_pixel == 3 ? 1 : 0;
    const bool compare = has_previous_;
    std::fill(blocks_.begin(), blocks_.end(), 0);
    uint8_t* sample = samples_.data();
    for (int32_t y = 0; y < height; y += kStep) {
        const uint8_t* row = pixels + static_cast<int64_t>(y) * stride + channel;
        uint8_t* block = blocks_.data() + static_cast<size_t>(y / kBlock) * blocks_wide;
        for (int32_t x = 0; x < width; x += kStep, ++sample) {
            const uint8_t v = row[static_cast<int64_t>(x) * bytes_per_pixel];
            if (compare && std::abs(int(v) - int(*sample)) > kNoise) ++block[x / kBlock];
            *sample = v;
        }
    }
    has_previous_ = true;
    if (!compare) return 0;
    size_t changed = 0;
    for (uint8_t n : blocks_) changed += n >= kChangedSamples;
    return static_cast<double>(changed) / static_cast<double>(blocks_.size());
}
