#include "plugins/cam_avstream/luma_levels.h"

#include <cstring>
#include <vector>

#include "plugins/libav_common/picture_colour.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Rows of the pattern: enough for every luma value at several places in a
// row and on rows of every chroma phase.
constexpr int kPatternRows = 16;

int PatternLuma(int x, int y, int width) {
    return static_cast<int>((static_cast<int64_t>(y) * width + x) * 7 % 256);
}

// The scaler's gray of a pattern picture whose luma runs through every value
// at several places and whose other planes vary; false when any value comes
// out differently in two places (the output depends on more than the luma).
bool LearnFromScaler(LumaLevels& levels) {
    const int w = levels.width;
    AVFrame* pattern = av_frame_alloc();
    if (!pattern) return false;
    pattern->format = levels.format;
    pattern->width = w;
    pattern->height = kPatternRows;
    bool ok = av_frame_get_buffer(pattern, 0) >= 0;
    if (ok) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(levels.format);
        const int planes = av_pix_fmt_count_planes(levels.format);
        for (int p = 1; p < planes && p < 4; ++p) {
            const int rows = p < 3 ? AV_CEIL_RSHIFT(kPatternRows, desc->log2_chroma_h) : kPatternRows;
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < pattern->linesize[p]; ++x)
                    pattern->data[p][y * pattern->linesize[p] + x] = static_cast<uint8_t>(x * 13 + y * 29 + p * 71);
        }
        for (int y = 0; y < kPatternRows; ++y)
            for (int x = 0; x < w; ++x)
                pattern->data[0][y * pattern->linesize[0] + x] = static_cast<uint8_t>(PatternLuma(x, y, w));
    }
    SwsContext* scaler = ok ? sws_getContext(w, kPatternRows, levels.format, w, kPatternRows, AV_PIX_FMT_GRAY8,
                                             SWS_BILINEAR, nullptr, nullptr, nullptr)
                            : nullptr;
    // Laid out as the camera's own gray buffer: rows of `w` bytes, aligned start.
    auto* gray = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * kPatternRows));
    ok = scaler && gray;
    if (ok) {
        ScalerColour colour;
        // The default matrix on both sides: gray is the luma the camera sent,
        // never a mix of its colours (as a change of matrix would make it).
        ApplyScalerColour(colour, scaler, AVCOL_SPC_UNSPECIFIED, levels.full_range != 0);
        uint8_t* dst[4] = {gray, nullptr, nullptr, nullptr};
        const int dst_stride[4] = {w, 0, 0, 0};
        ok = sws_scale(scaler, pattern->data, pattern->linesize, 0, kPatternRows, dst, dst_stride) > 0;
    }
    bool seen[256] = {};
    for (int y = 0; ok && y < kPatternRows; ++y)
        for (int x = 0; ok && x < w; ++x) {
            const int luma = PatternLuma(x, y, w);
            const uint8_t out = gray[y * w + x];
            if (!seen[luma]) {
                seen[luma] = true;
                levels.level[luma] = out;
            } else if (levels.level[luma] != out) {
                ok = false;
            }
        }
    for (int v = 0; ok && v < 256; ++v) ok = seen[v];
    av_free(gray);
    sws_freeContext(scaler);
    av_frame_free(&pattern);
    return ok;
}

}  // namespace

bool HasLumaPlane(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!desc || desc->nb_components < 1) return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                       AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT))
        return false;
    const AVComponentDescriptor& luma = desc->comp[0];
    return luma.plane == 0 && luma.depth == 8 && luma.step == 1 && luma.shift == 0 && luma.offset == 0;
}

void LearnLumaLevels(LumaLevels& levels, AVPixelFormat format, bool full_range, int width) {
    if (levels.format == format && levels.full_range == (full_range ? 1 : 0) && levels.width == width) return;
    levels.format = format;
    levels.full_range = full_range ? 1 : 0;
    levels.width = width;
    levels.usable = width > 0 && HasLumaPlane(format) && LearnFromScaler(levels);
    levels.identity = levels.usable;
    for (int v = 0; levels.identity && v < 256; ++v) levels.identity = levels.level[v] == v;
}

void MapLumaLevels(const LumaLevels& levels, const AVFrame& picture, uint8_t* dst, int dst_stride) {
    const int w = picture.width;
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.data[0] + static_cast<ptrdiff_t>(y) * picture.linesize[0];
        uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dst_stride;
        if (levels.identity) {
            std::memcpy(out, in, static_cast<size_t>(w));
        } else {
            for (int x = 0; x < w; ++x) out[x] = levels.level[in[x]];
        }
    }
}
