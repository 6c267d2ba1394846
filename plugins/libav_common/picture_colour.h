#pragma once
// Range and matrix of a decoded picture for its conversion to packed RGB/BGR,
// shared by the libav camera and the video reader.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

// The colour set-up last given to a scaler, so it is applied once per change.
struct ScalerColour {
    const SwsContext* scaler = nullptr;
    int matrix = -1;
    int full_range = -1;
};

// The format to hand the scaler: full-range YUVJ formats become their plain
// counterpart with `full_range` set; otherwise the picture's range, else the
// decoder's, else limited.
AVPixelFormat ScalerSourceFormat(const AVFrame& picture, const AVCodecContext* decoder, bool& full_range);

// Sets the picture's matrix (BT.601 unless it says otherwise) and source range
// on `scaler`, with full-range output, unless `cache` says it is already set.
void ApplyScalerColour(ScalerColour& cache, SwsContext* scaler, AVColorSpace space, bool full_range);
