/*
 * Keeps a copy of the covered rows of a live picture and lays it over later ones. From and Clear
 * set where the cover starts, while Keep and Apply move rows between the picture and `still_`.
 * That buffer is laid out as a whole picture, so a row has the same index in both, and only rows
 * from `still_from_` down are valid.
 */
#include "plugins/cam_avstream/damage_cover.h"

#include <algorithm>
#include <cstring>

#include "plugins/cam_avstream/picture_change.h"

void DamageCover::From(int32_t block_row) {
    if (block_row < 0) return;
    row_ = row_ < 0 ? block_row : std::min(row_, block_row);
}

void DamageCover::Clear() {
    row_ = -1;
    still_from_ = -1;
    applied = false;
}

// A new size or pixel layout makes the kept rows useless, so they are dropped with the old buffer.
void DamageCover::Fit(int32_t width, int32_t height, int32_t bytes_per_pixel) {
    if (width == width_ && height == height_ && bytes_per_pixel == bytes_per_pixel_) return;
    still_.assign(static_cast<size_t>(width) * bytes_per_pixel * height, 0);
    width_ = width;
    height_ = height;
    bytes_per_pixel_ = bytes_per_pixel;
    still_from_ = -1;
}

int32_t DamageCover::FirstPixelRow(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytes_per_pixel) {
    if (row_ < 0 || !pixels || width <= 0 || height <= 0) return -1;
    Fit(width, height, bytes_per_pixel);
    // A cover starting below the picture is clamped to its height, so that no row is copied.
    return std::min(height, row_ * PictureChange::kBlock);
}

void DamageCover::Take(const uint8_t* pixels, int32_t stride, int32_t from, int32_t to) {
    const size_t line = static_cast<size_t>(width_) * bytes_per_pixel_;
    for (int32_t y = from; y < to; ++y)
        std::memcpy(still_.data() + line * y, pixels + static_cast<int64_t>(y) * stride, line);
}

void DamageCover::Keep(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel) {
    const int32_t from = FirstPixelRow(pixels, width, height, bytes_per_pixel);
    if (from < 0) return;
    Take(pixels, stride, from, height);
    still_from_ = from;
}

void DamageCover::Apply(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel) {
    const int32_t from = FirstPixelRow(pixels, width, height, bytes_per_pixel);
    if (from < 0) return;
    // Rows newly covered have no kept copy yet. If rows from 160 were kept and the cover now
    // starts at 96, rows 96 to 159 are taken from this picture and those from 160 down are
    // overwritten.
    const int32_t kept = still_from_ < 0 ? height : std::max(from, still_from_);
    Take(pixels, stride, from, kept);
    const size_t line = static_cast<size_t>(width) * bytes_per_pixel;
    for (int32_t y = kept; y < height; ++y)
        std::memcpy(pixels + static_cast<int64_t>(y) * stride, still_.data() + line * y, line);
    still_from_ = from;
}
