/*
 * Works out how a decoded picture's colours are to be read and tells the scaler so.
 * ScalerSourceFormat gives the pixel format to create the scaler with and a range flag; the caller
 * then passes that flag and the picture's colour space to ApplyScalerColour. The caller keeps the
 * cache beside its scaler, so an unchanged set-up costs only a comparison.
 */
#include "plugins/libav_common/picture_colour.h"

namespace {

int ScalerMatrix(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_DEFAULT;
    }
}

}  // namespace

AVPixelFormat ScalerSourceFormat(const AVFrame& picture, const AVCodecContext* decoder, bool& full_range) {
    AVColorRange range = picture.color_range;
    if (range == AVCOL_RANGE_UNSPECIFIED && decoder) range = decoder->color_range;
    full_range = range == AVCOL_RANGE_JPEG;
    // The YUVJ formats share the memory layout of their plain counterparts, so only the label
    // changes and the planes can be scaled as they are.
    switch (static_cast<AVPixelFormat>(picture.format)) {
        case AV_PIX_FMT_YUVJ420P:
            full_range = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            full_range = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            full_range = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            full_range = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            full_range = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return static_cast<AVPixelFormat>(picture.format);
    }
}

void ApplyScalerColour(ScalerColour& cache, SwsContext* scaler, AVColorSpace space, bool full_range) {
    const int matrix = ScalerMatrix(space);
    // A new ScalerColour holds -1 for matrix and range, which no real set-up equals, so the first
    // call gets past this test.
    if (cache.scaler == scaler && cache.matrix == matrix && cache.full_range == static_cast<int>(full_range)) return;
    // Brightness 0, then contrast and saturation as 16.16 fixed point: 1 << 16 is 1.0, no change.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(matrix), full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    cache.scaler = scaler;
    cache.matrix = matrix;
    cache.full_range = full_range ? 1 : 0;
}
