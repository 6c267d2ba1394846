#pragma once
// Holds still the part of a live picture that damage reached, from the rows
// where a damaged picture changed down to the bottom, until the next clean
// key picture. A decoder's damage runs on from where it struck to the end of
// the picture's slice, and pictures predicted from it flicker there; above,
// they are as clean as before, and a meteor crossing there is kept. Reader
// thread only; its buffer is sized once per picture size.
#include <cstdint>
#include <vector>

class DamageCover {
public:
    // Covers from block row `block_row` (PictureChange's blocks) down; a row
    // above the covered ones widens the cover.
    void From(int32_t block_row);
    // The first covered block row, or -1 when nothing is covered.
    int32_t Row() const { return row_; }
    void Clear();
    // Remembers the covered rows of a picture that went out uncovered.
    void Keep(const uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel);
    // Puts the covered rows last kept over `pixels`; rows never kept keep
    // what this picture shows there.
    void Apply(uint8_t* pixels, int32_t stride, int32_t width, int32_t height, int32_t bytes_per_pixel);
    // The last picture that went out had covered rows put over it.
    bool applied = false;

private:
    void Fit(int32_t width, int32_t height, int32_t bytes_per_pixel);
    // The first covered pixel row of a picture of this size, -1: none.
    int32_t FirstPixelRow(const uint8_t* pixels, int32_t width, int32_t height, int32_t bytes_per_pixel);
    // Copies the picture's rows `from` .. `to` into `still_`.
    void Take(const uint8_t* pixels, int32_t stride, int32_t from, int32_t to);

    std::vector<uint8_t> still_;
    int32_t row_ = -1;
    int32_t still_from_ = -1;  // first pixel row `still_` holds, -1: none
    int32_t width_ = 0, height_ = 0, bytes_per_pixel_ = 0;
};
