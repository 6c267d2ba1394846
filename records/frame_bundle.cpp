#include "records/frame_bundle.h"

#include "imaging/codec.h"
#include "imaging/convert.h"
#include "imaging/copy_fill.h"
#include "imaging/resize.h"

#include <cmath>
#include <cstring>

namespace {

// Largest frame accepted from a plug-in: 1 GiB of delivered bytes.
constexpr uint64_t kMaxFrameBytes = uint64_t(1) << 30;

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

uint64_t OwnedBytes(const Image& img) {
    return img.data ? img.height * static_cast<uint64_t>(img.stride) : 0;
}

}  // namespace

bool IsValidFrameGeometry(const uint8_t* data, int32_t stride, int32_t width, int32_t height, int32_t format) {
    if (!data || width <= 0 || height <= 0 || stride <= 0) return false;
    if (format == FrameFormat::MJPEG) return uint64_t(stride) <= kMaxFrameBytes;
    if (uint64_t(stride) < RowBytes(format, width)) return false;
    return uint64_t(stride) * uint64_t(height) <= kMaxFrameBytes;
}

FrameBundle::FrameBundle(const uint8_t* data, int32_t stride_, int32_t width_, int32_t height_, int32_t format_)
    : width(width_), height(height_), stride(stride_), format(format_) {
    if (data && stride > 0) {
        const uint64_t bytes =
            format == FrameFormat::MJPEG ? uint64_t(stride) : (height > 0 ? uint64_t(height) * uint64_t(stride) : 0);
        raw.assign(data, data + bytes);
    }
    if (format == FrameFormat::GRAY8 && !raw.empty() && width > 0 && height > 0 &&
        uint64_t(stride) >= uint64_t(width)) {
        gray = Image::Alias(raw.data(), stride, uint64_t(width), uint64_t(height), ImageFormatGray8);
        gray_ready = true;
    }
}

FrameBundle::FrameBundle(Image&& bgrImage) : format(FrameFormat::BGR24) {
    bgr_owned = std::move(bgrImage);
    width = static_cast<int32_t>(bgr_owned.width);
    height = static_cast<int32_t>(bgr_owned.height);
    stride = static_cast<int32_t>(bgr_owned.stride);
    bgr = Image::Alias(bgr_owned.data, bgr_owned.stride, bgr_owned.width, bgr_owned.height, ImageFormatBgr24);
    bgr_ready = true;
}

FrameBundle::FrameBundle(Image&& grayImage, int32_t format_) : format(format_) {
    gray_owned = std::move(grayImage);
    width = static_cast<int32_t>(gray_owned.width);
    height = static_cast<int32_t>(gray_owned.height);
    stride = static_cast<int32_t>(gray_owned.stride);
    gray = Image::Alias(gray_owned.data, gray_owned.stride, gray_owned.width, gray_owned.height, ImageFormatGray8);
    gray_ready = true;
}

FrameBundle::FrameBundle(Image&& grayImage, Image&& bgrImage, int32_t format_) : format(format_) {
    gray_owned = std::move(grayImage);
    bgr_owned = std::move(bgrImage);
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

void FrameBundle::EnsureGray() {
    if (gray_ready.load(std::memory_order_acquire)) return;
    std::call_once(grayOnce_, [this] {
        MakeGray();
        gray_ready.store(true, std::memory_order_release);
    });
}

void FrameBundle::EnsureBgr() {
    if (bgr_ready.load(std::memory_order_acquire)) return;
    std::call_once(bgrOnce_, [this] {
        MakeBgr();
        bgr_ready.store(true, std::memory_order_release);
    });
}

const uint8_t* FrameBundle::BgrPixels() const {
    if (bgr_owned.data) return bgr_owned.data;
    return raw.empty() ? nullptr : raw.data();
}

void FrameBundle::MakeGray() {
    if (width <= 0 || height <= 0) return;
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    switch (format) {
        case FrameFormat::BGR24: {
            // Same bytes as the Bgr24 view, read directly so the two views never wait on each other.
            const uint8_t* src = BgrPixels();
            if (!src || uint64_t(stride) < w * 3) return;
            if (!bgr_owned.data && raw.size() < h * uint64_t(stride)) return;
            Image out(w, h, ImageFormatGray8);
            if (!out.data) return;
            BgrToGray(src, size_t(stride), w, h, out.data, size_t(out.stride));
            gray = std::move(out);
            break;
        }
        case FrameFormat::UYVY:
        case FrameFormat::YUY2: {
            if (uint64_t(stride) < w * 2 || raw.size() < h * uint64_t(stride)) return;
            Image out(w, h, ImageFormatGray8);
            if (!out.data) return;
            if (format == FrameFormat::UYVY)
                UyvyToGray(raw.data(), uint64_t(stride), w, h, out.data, out.stride);
            else
                Yuy2ToGray(raw.data(), uint64_t(stride), w, h, out.data, out.stride);
            gray = std::move(out);
            break;
        }
        case FrameFormat::MJPEG: {
            if (raw.empty()) return;
            Image decoded = DecodeImage(raw.data(), raw.size(), ImageFormatGray8);
            if (!decoded.data) return;
            // Converted by the format the decoder actually produced.
            if (decoded.format == ImageFormatGray8) {
                gray = std::move(decoded);
                return;
            }
            Image out(decoded.width, decoded.height, ImageFormatGray8);
            if (!out.data) return;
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
                    return;
            }
            gray = std::move(out);
            break;
        }
        default:
            break;
    }
}

void FrameBundle::MakeBgr() {
    if (width <= 0 || height <= 0) return;
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    switch (format) {
        case FrameFormat::BGR24: {
            const uint8_t* src = BgrPixels();
            if (!src || uint64_t(stride) < w * 3) return;
            if (!bgr_owned.data && raw.size() < h * uint64_t(stride)) return;
            bgr = Image::Alias(const_cast<uint8_t*>(src), stride, w, h, ImageFormatBgr24);
            break;
        }
        case FrameFormat::UYVY:
        case FrameFormat::YUY2: {
            if (uint64_t(stride) < w * 2 || raw.size() < h * uint64_t(stride)) return;
            Image out(w, h, ImageFormatBgr24);
            if (!out.data) return;
            if (format == FrameFormat::UYVY)
                UyvyToBgr(raw.data(), size_t(stride), w, h, out.data, size_t(out.stride));
            else
                Yuy2ToBgr(raw.data(), size_t(stride), w, h, out.data, size_t(out.stride));
            bgr = std::move(out);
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
            Image out(gray.width, gray.height, ImageFormatBgr24);
            if (!out.data) return;
            GrayToBgr(gray.data, size_t(gray.stride), gray.width, gray.height, out.data, size_t(out.stride));
            bgr = std::move(out);
            break;
        }
        default:
            break;
    }
}

const uint8_t* FrameBundle::PrimaryData() const {
    if (format == FrameFormat::GRAY8) return gray.data;
    if (bgr_owned.data) return bgr_owned.data;
    return raw.empty() ? nullptr : raw.data();
}

FrameBundleMemory FrameBundle::MemoryUsage() const {
    FrameBundleMemory m;
    m.raw = raw.size();
    m.gray_owned = OwnedBytes(gray_owned);
    m.bgr_owned = OwnedBytes(bgr_owned);
    // Views are read only once their flag says they are complete.
    m.gray_cached = gray_ready.load(std::memory_order_acquire) && gray.data != nullptr;
    m.bgr_cached = bgr_ready.load(std::memory_order_acquire) && bgr.data != nullptr;
    if (m.gray_cached && gray.data != gray_owned.data) m.gray_cache = gray.height * static_cast<uint64_t>(gray.stride);
    if (m.bgr_cached && bgr.data != bgr_owned.data) m.bgr_cache = bgr.height * static_cast<uint64_t>(bgr.stride);
    return m;
}

std::shared_ptr<FrameBundle> MakeFrameBundle(const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                                             int32_t format) {
    if (!IsValidFrameGeometry(data, stride, width, height, format)) return nullptr;
    if (format == FrameFormat::BGR24) {
        Image img(uint64_t(width), uint64_t(height), ImageFormatBgr24);
        if (!img.data) return nullptr;
        CopyPlane(data, size_t(stride), size_t(width) * 3, size_t(height), img.data, size_t(img.stride));
        return std::make_shared<FrameBundle>(std::move(img));
    }
    return std::make_shared<FrameBundle>(data, stride, width, height, format);
}

Image CopyFrameView(const Image& src) {
    Image out(src.width, src.height, src.format);
    if (src.format != 0 && out.data && src.data)
        CopyPlane(src.data, size_t(src.stride), src.RowBytes(), src.height, out.data, size_t(out.stride));
    return out;
}

Image DownscaleView(const Image& src, float factor) {
    if (!(factor > 1.0f)) return CopyFrameView(src);
    auto scaled = [factor](uint64_t n) {
        const float q = static_cast<float>(n) / factor;
        const double r = q >= 0 ? double(q) + 0.5 : double(q) - 0.5;
        const int64_t v = static_cast<int64_t>(r);
        return v < 1 ? int64_t(1) : v;
    };
    const uint64_t w = uint64_t(scaled(src.width)), h = uint64_t(scaled(src.height));
    if (w == src.width && h == src.height) return CopyFrameView(src);
    const size_t channels = BytesPerPixel(src.format);
    if (channels == 0) return CopyFrameView(src);
    Image out(w, h, src.format);
    if (out.data && src.data)
        Resize(src.data, size_t(src.stride), src.width, src.height, out.data, size_t(out.stride), w, h, channels,
               ResizeMethod::Area);
    return out;
}

std::shared_ptr<Simd::Motion::vtFrame> MakeFrameSnapshot(uint64_t width, uint64_t height, int32_t format) {
    auto frame = std::make_shared<Simd::Motion::vtFrame>();
    if (width > 0 && height > 0) frame->image = Image(width, height, format);
    return frame;
}
