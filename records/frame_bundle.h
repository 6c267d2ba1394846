#pragma once

#include "imaging/image.h"
#include "records/frame_format.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct FrameBundleMemory {
    uint64_t raw = 0;
    uint64_t gray_owned = 0;
    uint64_t bgr_owned = 0;
    uint64_t gray_cache = 0;
    uint64_t bgr_cache = 0;
    bool gray_cached = false;
    bool bgr_cached = false;
};

// One captured frame as delivered, with Gray8 and Bgr24 views made on first
// request, at most once each. A view is made under its own lock, so several
// threads may ask for it; once made it does not change until the bundle is
// reset. A pool resets a bundle only when no one else holds it, and keeps
// its buffers for the next frame.
class FrameBundle {
public:
    // An empty bundle, to be filled in place (Assign, or the owned images
    // followed by AdoptOwned).
    FrameBundle();
    // Copies the delivered bytes: `stride` bytes for MJPEG, height x stride otherwise.
    FrameBundle(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format);
    explicit FrameBundle(Image&& bgr);
    FrameBundle(Image&& gray, int32_t format);
    FrameBundle(Image&& gray, Image&& bgr, int32_t format);

    FrameBundle(const FrameBundle&) = delete;
    FrameBundle& operator=(const FrameBundle&) = delete;
    ~FrameBundle();

    // Copies the delivered bytes as MakeFrameBundle does, into this bundle's
    // buffers (kept when the size is unchanged); false when the geometry is invalid.
    bool Assign(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format);
    // Makes the views over `gray_owned` and `bgr_owned` (whichever has pixels)
    // and the geometry from them, as the constructors from images do.
    void AdoptOwned(int32_t format);
    // Back to an empty bundle, buffers kept. Only for a bundle nobody else holds.
    void Reset();

    const Image& Gray();
    const Image& Bgr();
    const uint8_t* PrimaryData() const;
    // A new Gray8 image of the frame, made without touching the cached view.
    Image ConvertGray() const;
    // The same into `out`, whose buffer is kept when it has the frame's size.
    void ConvertGrayInto(Image& out) const;
    // Whether the Bgr24 view is already made (and not empty).
    bool HasBgr() const;
    FrameBundleMemory MemoryUsage() const;

    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t format = 0;
    // Steady-clock seconds at which the camera delivered the frame; 0 for
    // frames that did not come from a live camera. Set before it is shared.
    double time = 0.0;
    // The camera withheld the frames just before this one (damaged in
    // transit), or this one starts its stream: it continues none of them.
    // Set before it is shared.
    bool resumed = false;
    // The camera let it go on but it changed as unflagged damage does: a
    // short track beside it is not to be trusted. Set before it is shared.
    bool unsettled = false;
    std::vector<uint8_t> raw;
    Image gray_owned;
    Image bgr_owned;
    Image gray;
    Image bgr;
    std::atomic<bool> gray_ready{false};
    std::atomic<bool> bgr_ready{false};

private:
    void EnsureGray();
    void EnsureBgr();
    void MakeGray();
    void MakeBgr();
    void AssignRaw(const uint8_t* data);
    Image DecodeGray() const;
    const uint8_t* BgrPixels() const;

    std::mutex gray_view_mutex_;  // guards making the gray view
    std::mutex bgr_view_mutex_;   // guards making the bgr view
    // Buffers of converted views, kept across resets.
    Image gray_store_;
    Image bgr_store_;
};

// Geometry a frame must have before any of its bytes are read: positive
// width and height, a stride covering one row (for MJPEG a positive length),
// and a bounded total size.
bool IsValidFrameGeometry(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format);

// A new bundle from delivered bytes (copied before return); BGR24 rows go
// straight into an aligned Bgr24 image. Null when the geometry is invalid.
std::shared_ptr<FrameBundle> MakeFrameBundle(const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                             int32_t format);

// Makes `image` an owned image of w x h in `format`, keeping its buffer when
// it already is one; its pixels are left as they were.
void ReuseImage(Image& image, uint64_t w, uint64_t h, int32_t format);

// Owned deep copy with an aligned stride.
Image CopyFrameView(const Image& src);
void CopyFrameInto(const Image& src, Image& out);
// A side of `n` pixels reduced by `factor`, rounded half away from zero, at least 1.
uint64_t ReducedLength(uint64_t n, float factor);
// Owned copy reduced by `factor` with the area method; a same-size copy when
// the factor is at most 1 or the size would not change.
Image DownscaleView(const Image& src, float factor);
void DownscaleInto(const Image& src, float factor, Image& out);

// The luma extractors for packed 4:2:2 frames live in imaging/convert.h.

namespace Simd::Motion {

// Frame snapshot of a meteor.
struct vtFrame {
    Image image;                          // Gray8 in the detector's use
    std::shared_ptr<Image> color;         // optional colour image
    std::shared_ptr<FrameBundle> bundle;  // set only while `image` aliases its pixels
    double time = 0.0;                    // seconds; set when the detector takes the frame
};

}  // namespace Simd::Motion

std::shared_ptr<Simd::Motion::vtFrame> MakeFrameSnapshot(uint64_t width, uint64_t height, int32_t format);

// Frames taken in from cameras, whole-image pixel copies and downscales made
// on the way to the detector, counted process-wide (relaxed increments) so
// that the capture benchmark can report copies per frame.
struct FrameRouteCounts {
    uint64_t frames = 0;
    uint64_t copies = 0;
    uint64_t downscales = 0;
};
FrameRouteCounts ReadFrameRouteCounts();
void CountFrameCopy();
