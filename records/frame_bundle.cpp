/*
 * Takes in frame bytes or finished images and turns them into Gray8 and Bgr24 views on demand.
 * Filling sets the geometry and any view that can alias the stored pixels; Gray() and Bgr() later
 * make a missing view once, under that view's lock, and publish it through an atomic flag. Views
 * often point into `raw`, an owned image or a conversion store, so those buffers must not change
 * while a view is in use. The free functions copy, reuse and shrink images, and process-wide
 * counters record the work.
 */
#include "records/frame_bundle.h"

#include "imaging/codec.h"
#include "imaging/convert.h"
#include "imaging/copy_fill.h"
#include "imaging/resize.h"
#include "imaging/rounding.h"

#include <cmath>
#include <cstring>

namespace {

// Largest frame accepted from a plug-in: 1 GiB of delivered bytes.
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;

// Fewest bytes one row can take, without padding. An unlisted format gives 1, so any positive
// stride passes the row check; the converters then yield empty views for it.
uint64_t RowBytes(int32_t format, int32_t width) {
    switch (format) {
        case FrameFormat::BGR24:
            return uint64_t(width) * 3;
        case FrameFormat::UYVY:
        case FrameFormat::YUY2:
            return uint64_t(width) * 2;
        case FrameFormat::GRAY8:
            return uint64_t(width);
        default:
            return 1;
    }
}

// Shared by the whole process and only ever added to; relaxed order is enough because no other
// data depends on them.
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_copies{0};
std::atomic<uint64_t> g_downscales{0};

}  // namespace

// The products are taken in 64 bits, so large int32 sides cannot overflow before the limit is
// checked. A UYVY frame 1920 wide needs a stride of at least 3840; at 1080 rows that is 4147200
// bytes. For MJPEG the stride is the whole length, so height plays no part in the size.
bool IsValidFrameGeometry(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format) {
    if (!data || width <= 0 || height <= 0 || stride <= 0) return false;
    if (format == FrameFormat::MJPEG) return uint64_t(stride) <= kMaxFrameBytes;
    if (uint64_t(stride) < RowBytes(format, width)) return false;
    return uint64_t(stride) * uint64_t(height) <= kMaxFrameBytes;
}

FrameBundle::FrameBundle() = default;

FrameBundle::FrameBundle(const uint8_t* data, int32_t stride_, int32_t width_, int32_t height_, int32_t format_)
    : width(width_), height(height_), stride(stride_), format(format_) {
    // Runs after the initializers, since the number of bytes to copy comes from the stride, height
    // and format fields.
    AssignRaw(data);
}

FrameBundle::FrameBundle(Image&& bgrImage) {
    // The image moves in first because AdoptOwned reads the geometry from the owned images.
    bgr_owned = std::move(bgrImage);
    AdoptOwned(FrameFormat::BGR24);
}

FrameBundle::FrameBundle(Image&& grayImage, int32_t format_) {
    gray_owned = std::move(grayImage);
    AdoptOwned(format_);
}

FrameBundle::FrameBundle(Image&& grayImage, Image&& bgrImage, int32_t format_) {
    gray_owned = std::move(grayImage);
    bgr_owned = std::move(bgrImage);
    AdoptOwned(format_);
}

// The geometry fields must already describe `data`. A null pointer or a stride of zero or less
// leaves `raw` empty.
void FrameBundle::AssignRaw(const uint8_t* data) {
    raw.clear();
    if (data && stride > 0) {
        const uint64_t bytes =
            format == FrameFormat::MJPEG ? uint64_t(stride) : (height > 0 ? uint64_t(height) * uint64_t(stride) : 0);
        raw.assign(data, data + bytes);
        CountFrameCopy();
    }
    // A GRAY8 frame needs no conversion, so its view aliases `raw` directly. This comes after the
    // assign, which may move the vector's storage.
    if (format == FrameFormat::GRAY8 && !raw.empty() && width > 0 && height > 0 &&
        uint64_t(stride) >= uint64_t(width)) {
        gray = Image::Alias(raw.data(), stride, uint64_t(width), uint64_t(height), ImageFormatGray8);
        gray_ready = true;
    }
}

// Geometry is checked before anything is changed, so a rejected frame leaves the bundle as it was.
// Views and flags of an earlier frame are not cleared here; a bundle used again goes through Reset
// first.
bool FrameBundle::Assign(const uint8_t* data, int32_t stride_, int32_t width_, int32_t height_, int32_t format_) {
    if (!IsValidFrameGeometry(data, stride_, width_, height_, format_)) return false;
    g_frames.fetch_add(1, std::memory_order_relaxed);
    if (format_ == FrameFormat::BGR24) {
        ReuseImage(bgr_owned, uint64_t(width_), uint64_t(height_), ImageFormatBgr24);
        if (!bgr_owned.data) return false;
        // Source and target strides may differ, so rows are copied one by one at width x 3 bytes
        // and the sender's padding is dropped.
        CopyPlane(data, size_t(stride_), size_t(width_) * 3, size_t(height_), bgr_owned.data, size_t(bgr_owned.stride));
        CountFrameCopy();
        gray_owned.Release();
        // Swapping with an empty vector gives the memory back, which clear() would not do; BGR24
        // pixels live in `bgr_owned` and `raw` is not needed.
        if (raw.capacity()) std::vector<uint8_t>().swap(raw);
        AdoptOwned(FrameFormat::BGR24);
        return true;
    }
    // Buffers of another kind of frame are not kept: a camera's frames keep their format.
    gray_owned.Release();
    bgr_owned.Release();
    width = width_;
    height = height_;
    stride = stride_;
    format = format_;
    AssignRaw(data);
    return true;
}

// The grey image decides width and height when both are present, so a pair is expected to have the
// same size. The stride follows the format instead: that of the colour image for BGR24, that of
// the grey one otherwise. The views alias the owned images without copying.
void FrameBundle::AdoptOwned(int32_t format_) {
    raw.clear();
    format = format_;
    const Image& first = gray_owned.data ? gray_owned : bgr_owned;
    width = static_cast<int32_t>(first.width);
    height = static_cast<int32_t>(first.height);
    stride = static_cast<int32_t>(format == FrameFormat::BGR24 ? bgr_owned.stride : gray_owned.stride);
    if (gray_owned.data) {
        gray = Image::Alias(gray_owned.data, gray_owned.stride, gray_owned.width, gray_owned.height, ImageFormatGray8);
        gray_ready = true;
    }
    if (bgr_owned.data) {
        bgr = Image::Alias(bgr_owned.data, bgr_owned.stride, bgr_owned.width, bgr_owned.height, ImageFormatBgr24);
        bgr_ready = true;
    }
}

// Drops the views and the per-frame fields, but keeps `raw`, the owned images and the conversion
// stores for the next frame. The flags must go back to false, or the next request would return
// early without making a view. Relaxed stores are enough because nobody else holds the bundle.
void FrameBundle::Reset() {
    bgr.Release();
    gray.Release();
    gray_ready.store(false, std::memory_order_relaxed);
    bgr_ready.store(false, std::memory_order_relaxed);
    width = height = stride = format = 0;
    time = 0.0;
    resumed = false;
    unsettled = false;
}

FrameBundle::~FrameBundle() {
    // Views first, then the images they may alias, then the delivered bytes.
    bgr.Release();
    gray.Release();
    bgr_owned.Release();
    gray_owned.Release();
    raw.clear();
}

const Image& FrameBundle::Gray() {
    EnsureGray();
    return gray;
}

const Image& FrameBundle::Bgr() {
    EnsureBgr();
    return bgr;
}

// The first check avoids the lock once the view exists; its acquire load pairs with the release
// store below, so a thread that sees the flag also sees the finished view. The second check
// catches a thread that waited while another made it. The flag is set even when conversion gave
// nothing, so a failed frame is not tried again until Reset.
void FrameBundle::EnsureGray() {
    if (gray_ready.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(gray_view_mutex_);
    if (gray_ready.load(std::memory_order_relaxed)) return;
    MakeGray();
    gray_ready.store(true, std::memory_order_release);
}

// Works as EnsureGray does but under its own lock, so making one view does not hold up the other.
void FrameBundle::EnsureBgr() {
    if (bgr_ready.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(bgr_view_mutex_);
    if (bgr_ready.load(std::memory_order_relaxed)) return;
    MakeBgr();
    bgr_ready.store(true, std::memory_order_release);
}

// The owned image comes first; `stride` describes its rows when the bundle is BGR24.
const uint8_t* FrameBundle::BgrPixels() const {
    if (bgr_owned.data) return bgr_owned.data;
    return raw.empty() ? nullptr : raw.data();
}

void FrameBundle::MakeGray() {
    // The view was set when the bundle was filled, so there is nothing to make.
    if (format == FrameFormat::GRAY8) return;
    if (format == FrameFormat::MJPEG) {
        // A decoded image brings its own buffer and size, so the view takes it over instead of
        // going through the store.
        gray = ConvertGray();
        return;
    }
    // Converting into the store lets its buffer serve the next frame of the same size, since Reset
    // releases only the alias.
    ConvertGrayInto(gray_store_);
    if (gray_store_.data)
        gray =
            Image::Alias(gray_store_.data, gray_store_.stride, gray_store_.width, gray_store_.height, ImageFormatGray8);
}

// The flag alone is not enough, because it is also set after a conversion that produced no pixels.
bool FrameBundle::HasBgr() const {
    return bgr_ready.load(std::memory_order_acquire) && bgr.data != nullptr;
}

Image FrameBundle::ConvertGray() const {
    Image out;
    ConvertGrayInto(out);
    return out;
}

// Whenever the frame cannot be converted, `out` ends up empty, so a reused buffer never shows the
// pixels of an earlier frame. Callers test `out.data`.
void FrameBundle::ConvertGrayInto(Image& out) const {
    if (width <= 0 || height <= 0) {
        out.Release();
        return;
    }
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    switch (format) {
        case FrameFormat::BGR24: {
            // Same bytes as the Bgr24 view, read directly so the two views never wait on each other.
            const uint8_t* src = BgrPixels();
            // The size of `raw` matters only when the pixels come from it. At 640 x 480 with a
            // stride of 1920 it must hold 921600 bytes.
            if (!src || uint64_t(stride) < w * 3 || (!bgr_owned.data && raw.size() < h * uint64_t(stride))) {
                out.Release();
                return;
            }
            ReuseImage(out, w, h, ImageFormatGray8);
            if (out.data) BgrToGray(src, size_t(stride), w, h, out.data, size_t(out.stride));
            return;
        }
        case FrameFormat::UYVY:
        case FrameFormat::YUY2: {
            // Both packed formats use two bytes per pixel, so they share the size checks and
            // differ only in where the luma bytes sit.
            if (uint64_t(stride) < w * 2 || raw.size() < h * uint64_t(stride)) {
                out.Release();
                return;
            }
            ReuseImage(out, w, h, ImageFormatGray8);
            if (!out.data) return;
            if (format == FrameFormat::UYVY)
                UyvyToGray(raw.data(), uint64_t(stride), w, h, out.data, out.stride);
            else
                Yuy2ToGray(raw.data(), uint64_t(stride), w, h, out.data, out.stride);
            return;
        }
        case FrameFormat::MJPEG:
            out = DecodeGray();
            return;
        case FrameFormat::GRAY8:
            // A copy of the plane the bundle already has.
            if (gray.data)
                CopyFrameInto(gray, out);
            else
                out.Release();
            return;
        default:
            out.Release();
            return;
    }
}

// Asks the decoder for Gray8 and converts if it returns another known layout. The size is that of
// the decoded picture, not the delivered width and height. Failed decoding, failed allocation or
// an unknown layout gives an empty image.
Image FrameBundle::DecodeGray() const {
    if (raw.empty()) return Image();
    Image decoded = DecodeImage(raw.data(), raw.size(), ImageFormatGray8);
    if (!decoded.data) return Image();
    // Converted by the format the decoder actually produced.
    if (decoded.format == ImageFormatGray8) return decoded;
    Image out(decoded.width, decoded.height, ImageFormatGray8);
    if (!out.data) return Image();
    const size_t ds = size_t(decoded.stride), os = size_t(out.stride);
    switch (decoded.format) {
        case ImageFormatBgr24:
            BgrToGray(decoded.data, ds, decoded.width, decoded.height, out.data, os);
            break;
        case ImageFormatRgb24:
            RgbToGray(decoded.data, ds, decoded.width, decoded.height, out.data, os);
            break;
        case ImageFormatBgra32:
            BgraToGray(decoded.data, ds, decoded.width, decoded.height, out.data, os);
            break;
        default:
            return Image();
    }
    return out;
}

// Called once per frame under the bgr lock. Each early return leaves `bgr` empty, and EnsureBgr
// still marks it as made, so callers must be ready for an image without pixels.
void FrameBundle::MakeBgr() {
    if (width <= 0 || height <= 0) return;
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    switch (format) {
        case FrameFormat::BGR24: {
            const uint8_t* src = BgrPixels();
            if (!src || uint64_t(stride) < w * 3) return;
            if (!bgr_owned.data && raw.size() < h * uint64_t(stride)) return;
            // No pixels are copied: the view shares the owned image or `raw`, with the delivered
            // stride in the latter case.
            bgr = Image::Alias(const_cast<uint8_t*>(src), stride, w, h, ImageFormatBgr24);
            break;
        }
        case FrameFormat::UYVY:
        case FrameFormat::YUY2: {
            if (uint64_t(stride) < w * 2 || raw.size() < h * uint64_t(stride)) return;
            Image& out = bgr_store_;
            ReuseImage(out, w, h, ImageFormatBgr24);
            if (!out.data) return;
            if (format == FrameFormat::UYVY)
                UyvyToBgr(raw.data(), size_t(stride), w, h, out.data, size_t(out.stride));
            else
                Yuy2ToBgr(raw.data(), size_t(stride), w, h, out.data, size_t(out.stride));
            // The view aliases the store, so releasing the view on Reset keeps the buffer.
            bgr = Image::Alias(out.data, out.stride, w, h, ImageFormatBgr24);
            break;
        }
        case FrameFormat::MJPEG: {
            if (raw.empty()) return;
            Image decoded = DecodeImage(raw.data(), raw.size(), ImageFormatBgr24);
            if (!decoded.data) return;
            if (decoded.format == ImageFormatBgr24) {
                bgr = std::move(decoded);
                return;
            }
            Image out(decoded.width, decoded.height, ImageFormatBgr24);
            if (!out.data) return;
            const size_t ds = size_t(decoded.stride), os = size_t(out.stride);
            switch (decoded.format) {
                case ImageFormatGray8:
                    GrayToBgr(decoded.data, ds, decoded.width, decoded.height, out.data, os);
                    break;
                case ImageFormatRgb24:
                    // Swapping the first and third bytes works in both directions, so this also
                    // turns RGB into BGR: 10, 20, 30 becomes 30, 20, 10.
                    BgrToRgb(decoded.data, ds, decoded.width, decoded.height, out.data, os);
                    break;
                case ImageFormatBgra32:
                    BgraToBgr(decoded.data, ds, decoded.width, decoded.height, out.data, os);
                    break;
                default:
                    return;
            }
            bgr = std::move(out);
            break;
        }
        case FrameFormat::GRAY8: {
            // The Gray8 view of a GRAY8 bundle exists from construction.
            if (!gray.data) return;
            Image& out = bgr_store_;
            ReuseImage(out, gray.width, gray.height, ImageFormatBgr24);
            if (!out.data) return;
            GrayToBgr(gray.data, size_t(gray.stride), gray.width, gray.height, out.data, size_t(out.stride));
            bgr = Image::Alias(out.data, out.stride, gray.width, gray.height, ImageFormatBgr24);
            break;
        }
        default:
            break;
    }
}

// Grey pixels may sit in `raw` or in `gray_owned`; the view covers both cases. For MJPEG without
// an owned image this is the compressed data.
const uint8_t* FrameBundle::PrimaryData() const {
    if (format == FrameFormat::GRAY8) return gray.data;
    if (bgr_owned.data) return bgr_owned.data;
    return raw.empty() ? nullptr : raw.data();
}

FrameBundleMemory FrameBundle::MemoryUsage() const {
    FrameBundleMemory m;
    m.raw = raw.size();
    m.gray_owned = ImageBytes(gray_owned);
    m.bgr_owned = ImageBytes(bgr_owned);
    // Views are read only once their flag says they are complete.
    m.gray_cached = gray_ready.load(std::memory_order_acquire) && gray.data != nullptr;
    m.bgr_cached = bgr_ready.load(std::memory_order_acquire) && bgr.data != nullptr;
    // A view that aliases its owned image adds nothing, because those bytes are already counted
    // there. Otherwise its size is height x stride, padding included.
    if (m.gray_cached && gray.data != gray_owned.data) m.gray_cache = gray.height * static_cast<uint64_t>(gray.stride);
    if (m.bgr_cached && bgr.data != bgr_owned.data) m.bgr_cache = bgr.height * static_cast<uint64_t>(bgr.stride);
    return m;
}

std::shared_ptr<FrameBundle> MakeFrameBundle(const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                             int32_t format) {
    auto bundle = std::make_shared<FrameBundle>();
    if (!bundle->Assign(data, stride, width, height, format)) return nullptr;
    return bundle;
}

// An image without an owner is replaced even when its size fits, so a caller does not write over
// pixels that are only borrowed. Allocation can fail, so callers check `data` afterwards.
void ReuseImage(Image& image, uint64_t w, uint64_t h, int32_t format) {
    if (image.owner && image.data && image.width == w && image.height == h && image.format == format) return;
    image = Image(w, h, format);
}

Image CopyFrameView(const Image& src) {
    Image out;
    CopyFrameInto(src, out);
    return out;
}

void CopyFrameInto(const Image& src, Image& out) {
    ReuseImage(out, src.width, src.height, src.format);
    CountFrameCopy();
    // Only the bytes of the pixels in each row are copied, so the two strides may differ.
    if (src.format != 0 && out.data && src.data)
        CopyPlane(src.data, size_t(src.stride), src.RowBytes(), src.height, out.data, size_t(out.stride));
}

// With factor 1.5, 1080 becomes 720; 5 reduced by 2 gives 2.5 and rounds to 3; 1 reduced by 4
// rounds to 0 and is raised to 1. The factor must not be zero.
uint64_t ReducedLength(uint64_t n, float factor) {
    const int64_t v = RoundHalfAway(double(static_cast<float>(n) / factor));
    return v < 1 ? 1 : uint64_t(v);
}

Image DownscaleView(const Image& src, float factor) {
    Image out;
    DownscaleInto(src, factor, out);
    return out;
}

void DownscaleInto(const Image& src, float factor, Image& out) {
    // Written as a negation so that NaN, which fails every comparison, also ends in a plain copy.
    if (!(factor > 1.0f)) return CopyFrameInto(src, out);
    const uint64_t w = ReducedLength(src.width, factor), h = ReducedLength(src.height, factor);
    // A factor just above 1 can round back to the same size: 100 reduced by 1.001 is still 100,
    // and resampling would gain nothing.
    if (w == src.width && h == src.height) return CopyFrameInto(src, out);
    const size_t channels = BytesPerPixel(src.format);
    // Resize needs the number of channels, so a format without a known pixel size is copied
    // instead.
    if (channels == 0) return CopyFrameInto(src, out);
    ReuseImage(out, w, h, src.format);
    g_downscales.fetch_add(1, std::memory_order_relaxed);
    if (out.data && src.data)
        Resize(src.data, size_t(src.stride), src.width, src.height, out.data, size_t(out.stride), w, h, channels,
               ResizeMethod::Area);
}

// If either side is zero the snapshot is still returned, with an empty image; a new image's pixels
// are for the caller to fill.
std::shared_ptr<Simd::Motion::vtFrame> MakeFrameSnapshot(uint64_t width, uint64_t height, int32_t format) {
    auto frame = std::make_shared<Simd::Motion::vtFrame>();
    if (width > 0 && height > 0) frame->image = Image(width, height, format);
    return frame;
}

// The three loads are separate, so counts taken while frames arrive may not belong to the same
// instant.
FrameRouteCounts ReadFrameRouteCounts() {
    FrameRouteCounts c;
    c.frames = g_frames.load(std::memory_order_relaxed);
    c.copies = g_copies.load(std::memory_order_relaxed);
    c.downscales = g_downscales.load(std::memory_order_relaxed);
    return c;
}

void CountFrameCopy() {
    g_copies.fetch_add(1, std::memory_order_relaxed);
}
