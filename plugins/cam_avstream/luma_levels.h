#pragma once
// Gray pictures from a decoded picture's own luma plane through a table of
// the levels the scaler gives each luma value (the range made full): one
// pass over the plane instead of the scaler's several, with the same bytes.
// Gray is the luma as sent, whatever the picture's colour matrix.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

struct LumaLevels {
    // What the table was learnt for; `usable` false when the scaler's gray
    // is not a function of the luma value alone for it.
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int full_range = -1;
    int width = 0;
    bool usable = false;
    bool identity = false;
    uint8_t level[256] = {};
};

// Whether `format` keeps its luma as one byte per pixel in its first plane.
bool HasLumaPlane(AVPixelFormat format);

// Learns, unless already learnt for the same set-up, the gray level the
// scaler gives each luma value of `format` (mapped as ScalerSourceFormat
// does) in its range, at the width of the pictures to come.
void LearnLumaLevels(LumaLevels& levels, AVPixelFormat format, bool full_range, int width);

// Writes the gray picture of `picture`'s luma plane through the table.
void MapLumaLevels(const LumaLevels& levels, const AVFrame& picture, uint8_t* dst, int dst_stride);
