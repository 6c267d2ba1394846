#pragma once
// How much of a picture changed since the last one measured: the share of
// 16 x 16 blocks in which a sparse grid of samples moved by more than a
// noise level. Damage a decoder leaves behind flickers over many blocks at
// once; a meteor crosses only a few. Reader thread only; its buffers are
// sized once per picture size.
#include <cstdint>
#include <vector>

class PictureChange {
public:
    static constexpr int32_t kBlock = 16;  // a coding macroblock

    // `pixels` holds `width` x `height` pictures of `bytes_per_pixel` bytes
    // (1 gray, 3 BGR: the green byte is read). The first picture after
    // Forget, or after a size change, measures 0.
    double Measure(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel);
    // Of the last Measure: the share of all blocks that changed above block
    // row `block_row` (-1: the whole picture), and the first block row down
    // to which more than `share` of all blocks changed (-1: none).
    double ChangedAbove(int32_t block_row) const;
    int32_t FirstRowBeyond(double share) const;
    // Whether the last Measure had a picture before it to compare with.
    bool Compared() const { return compared_; }
    // The next Measure starts afresh.
    void Forget() { has_previous_ = false; }

private:
    std::vector<uint8_t> samples_;
    std::vector<uint8_t> blocks_;
    int32_t width_ = 0, height_ = 0, blocks_wide_ = 0;
    bool has_previous_ = false;
    bool compared_ = false;
};
