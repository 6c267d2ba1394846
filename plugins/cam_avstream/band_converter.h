#pragma once
// Colour conversion of one picture split into horizontal bands, each on its
// own thread with its own scaler. Used by the file scan, which converts as
// fast as the decoder yields pictures; a live camera converts on one thread.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "plugins/libav_common/picture_colour.h"

class BandConverter {
public:
    // `bands` of at least 1; the calling thread converts the first band itself.
    explicit BandConverter(int bands);
    ~BandConverter();
    BandConverter(const BandConverter&) = delete;
    BandConverter& operator=(const BandConverter&) = delete;

    // Formats whose rows can be cut into bands: no palette, bit-packed rows,
    // hardware or Bayer layouts.
    static bool Splittable(AVPixelFormat format);

    // Converts `picture` (format already mapped, see ScalerSourceFormat) to
    // BGR24 rows at `dst`; false when a scaler cannot be made.
    bool Convert(const AVFrame& picture, AVPixelFormat format, bool full_range, uint8_t* dst, int dst_stride);

private:
    struct Band {
        SwsContext* scaler = nullptr;
        ScalerColour colour;
        bool ok = true;
    };
    void Work(int index);
    bool ConvertBand(int index);

    std::vector<Band> bands_;
    std::vector<std::thread> workers_;
    std::mutex job_mutex;  // guards the job below, its generation and the pending count
    std::condition_variable job_ready;
    std::condition_variable job_done;
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool quit_ = false;
    const AVFrame* picture_ = nullptr;
    AVPixelFormat format_ = AV_PIX_FMT_NONE;
    bool full_range_ = false;
    uint8_t* dst_ = nullptr;
    int dst_stride_ = 0;
};
