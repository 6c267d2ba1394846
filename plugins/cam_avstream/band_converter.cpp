/*
 * Scales one picture to BGR24 in horizontal bands on a fixed set of threads. Convert publishes the
 * job under job_mutex, raises the generation, does band 0 itself and waits until the workers have
 * counted pending_ down to zero. ConvertBand reads the job without the lock, which holds because
 * Convert does not return or change it before then. Only one Convert may run at a time, as a
 * second would overwrite the job.
 */
#include "plugins/cam_avstream/band_converter.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

bool BandConverter::Splittable(AVPixelFormat format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    return desc && !(desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                    AV_PIX_FMT_FLAG_BAYER));
}

// The threads start in the body, when the mutex and conditions declared after workers_ already
// exist. bands_ is not resized later, so references into it stay valid.
BandConverter::BandConverter(int bands) : bands_(static_cast<size_t>(bands < 1 ? 1 : bands)) {
    for (size_t i = 1; i < bands_.size(); ++i) workers_.emplace_back(&BandConverter::Work, this, static_cast<int>(i));
}

BandConverter::~BandConverter() {
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        quit_ = true;
    }
    job_ready.notify_all();
    for (std::thread& worker : workers_) worker.join();
    for (Band& band : bands_) sws_freeContext(band.scaler);
}

void BandConverter::Work(int index) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(job_mutex);
            // The generation, not the signal, marks a new job: a worker not yet waiting when
            // Convert notified still takes it, and a spurious wake does nothing.
            job_ready.wait(lock, [&] { return quit_ || generation_ != seen; });
            if (quit_) return;
            seen = generation_;
        }
        const bool ok = ConvertBand(index);
        std::lock_guard<std::mutex> lock(job_mutex);
        bands_[static_cast<size_t>(index)].ok = ok;
        if (--pending_ == 0) job_done.notify_one();
    }
}

bool BandConverter::ConvertBand(int index) {
    const AVFrame& picture = *picture_;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format_);
    if (!desc) return false;
    // Bands start on rows every plane has, so no chroma row is split.
    const int align = 1 << (desc->log2_chroma_h + 1);
    const int count = static_cast<int>(bands_.size());
    // With 1080 rows, 4 bands and chroma halved vertically, align is 4 and 270 rounds down to 268:
    // bands start at 0, 268, 536 and 804, and the last takes 276 rows.
    const int rows = (picture.height / count) / align * align;
    int top = 0;
    int height = picture.height;
    if (rows == 0) {
        if (index != 0) return true;  // too small to split: the first band does it all
    } else {
        top = rows * index;
        height = index == count - 1 ? picture.height - top : rows;
    }
    Band& band = bands_[static_cast<size_t>(index)];
    band.scaler = sws_getCachedContext(band.scaler, picture.width, height, format_, picture.width, height,
                                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!band.scaler) return false;
    ApplyScalerColour(band.colour, band.scaler, picture.colorspace, full_range_);
    const uint8_t* src[4] = {};
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Semi-planar formats have fewer planes than components, so the loop also ends at the first
    // null plane.
    for (int p = 0; p < desc->nb_components && p < 4 && picture.data[p]; ++p) {
        const int shift = !rgb && (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
        src[p] = picture.data[p] + static_cast<ptrdiff_t>(top >> shift) * picture.linesize[p];
    }
    uint8_t* dst[4] = {dst_ + static_cast<ptrdiff_t>(top) * dst_stride_, nullptr, nullptr, nullptr};
    const int dst_strides[4] = {dst_stride_, 0, 0, 0};
    return sws_scale(band.scaler, src, picture.linesize, 0, height, dst, dst_strides) > 0;
}

bool BandConverter::Convert(const AVFrame& picture, AVPixelFormat format, bool full_range, uint8_t* dst,
                            int dst_stride) {
    {
        std::lock_guard<std::mutex> lock(job_mutex);
        picture_ = &picture;
        format_ = format;
        full_range_ = full_range;
        dst_ = dst;
        dst_stride_ = dst_stride;
        pending_ = static_cast<int>(workers_.size());
        ++generation_;
    }
    job_ready.notify_all();
    bool ok = ConvertBand(0);
    std::unique_lock<std::mutex> lock(job_mutex);
    // Waits even when band 0 failed, since workers may still be reading the picture and writing to
    // dst.
    job_done.wait(lock, [&] { return pending_ == 0; });
    for (size_t i = 1; i < bands_.size(); ++i) ok = ok && bands_[i].ok;
    return ok;
}
