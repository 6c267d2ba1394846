/*
 * Scores how much a gray or BGR picture differs from the one measured before it, reading one pixel
 * in every fourth column and row. Measure replaces the stored samples while it compares them and
 * leaves a count of moved samples for each block. ChangedAbove and FirstRowBeyond only read those
 * counts, so they must follow the Measure they ask about.
 */
#include "plugins/cam_avstream/picture_change.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t kBlock = PictureChange::kBlock;
constexpr int32_t kStep = 4;  // 16 samples a block
constexpr int kNoise = 24;    // levels a sample may move without counting
// One moved sample alone does not mark a block; two of its up to 16 do.
constexpr int kChangedSamples = 2;

}  // namespace

double PictureChange::Measure(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height,
                              int32_t bytes_per_pixel) {
    if (!pixels || width <= 0 || height <= 0) return 0;
    // Rounded up so that cut steps and blocks at the edges count: a width of 18 gives 5 columns
    // and 2 blocks.
    const int32_t columns = (width + kStep - 1) / kStep, rows = (height + kStep - 1) / kStep;
    const int32_t blocks_wide = (width + kBlock - 1) / kBlock, blocks_high = (height + kBlock - 1) / kBlock;
    if (width != width_ || height != height_) {
        samples_.assign(static_cast<size_t>(columns) * rows, 0);
        blocks_.assign(static_cast<size_t>(blocks_wide) * blocks_high, 0);
        width_ = width;
        height_ = height;
        blocks_wide_ = blocks_wide;
        has_previous_ = false;
    }
    const int32_t channel = bytes_per_pixel == 3 ? 1 : 0;
    const bool compare = has_previous_;
    compared_ = compare;
    std::fill(blocks_.begin(), blocks_.end(), 0);
    // Advances once per loop step, in row order, so columns * rows must match the number of steps
    // below.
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
    // Without a picture before it, no block counts as changed.
    return ChangedAbove(-1);
}

double PictureChange::ChangedAbove(int32_t block_row) const {
    if (blocks_.empty()) return 0;
    // The row itself is left out: at 40 blocks a row, block_row 3 covers blocks 0 to 119. The
    // divisor stays the whole picture.
    const size_t end =
        block_row < 0 ? blocks_.size() : std::min(blocks_.size(), static_cast<size_t>(block_row) * blocks_wide_);
    size_t changed = 0;
    for (size_t i = 0; i < end; ++i) changed += blocks_[i] >= kChangedSamples;
    return static_cast<double>(changed) / static_cast<double>(blocks_.size());
}

int32_t PictureChange::FirstRowBeyond(double share) const {
    if (blocks_.empty() || blocks_wide_ <= 0) return -1;
    // Rounded down to whole blocks: a share of 0.25 of 1200 blocks is 300, so the row that brings
    // the total to 301 is returned.
    const size_t most = static_cast<size_t>(share * static_cast<double>(blocks_.size()));
    const int32_t rows = static_cast<int32_t>(blocks_.size() / blocks_wide_);
    size_t changed = 0;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t x = 0; x < blocks_wide_; ++x)
            changed += blocks_[static_cast<size_t>(r) * blocks_wide_ + x] >= kChangedSamples;
        if (changed > most) return r;
    }
    return -1;
}
