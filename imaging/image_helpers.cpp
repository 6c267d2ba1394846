/*
 * Copies, converts, resizes, loads, saves and paints images on top of the row kernels, the resizer
 * and the codec. Functions that hand back an image through out check their input, build the result
 * in a local Image and move it in at the end; LoadImageFile also empties out at the start, and
 * OverlayMask may refill it in place. Failures are reported by a false return and an optional
 * error string, which success clears. Copying, converting and resizing accept bottom-up sources
 * with a negative stride, while the images made here have forward rows.
 */
#include "imaging/image_helpers.h"

#include "imaging/codec.h"
#include "imaging/convert.h"
#include "imaging/copy_fill.h"
#include "imaging/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Bgra32 is left out although BytesPerPixel knows it, so pixels here have one or three bytes; the
// three-byte pixel in MakeFilledImage relies on that.
bool Supported(int32_t format) {
    return format == ImageFormatGray8 || format == ImageFormatBgr24 || format == ImageFormatRgb24;
}

void SetError(std::string* error, const char* text) {
    if (error) *error = text;
}

void ClearError(std::string* error) {
    if (error) error->clear();
}

// The path as the platform opens it, from UTF-8 text.
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

using RowKernel = void (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, size_t);

// Runs a row kernel over a source whose rows may run bottom-up: the kernels
// take only forward strides, so such a source goes one row at a time.
void RunRows(RowKernel kernel, const uint8_t* src, int64_t srcStride, size_t width, size_t height, uint8_t* dst,
             int64_t dstStride) {
    if (srcStride >= 0 && dstStride >= 0) {
        kernel(src, size_t(srcStride), width, height, dst, size_t(dstStride));
        return;
    }
    // One row per call leaves no second row to step to, so the strides go in as 0 and the signed
    // offset is worked out here: a stride of -64 puts row 2 at src - 128.
    for (size_t y = 0; y < height; ++y)
        kernel(src + int64_t(y) * srcStride, 0, width, 1, dst + int64_t(y) * dstStride, 0);
}

void CopyRows(const uint8_t* src, int64_t srcStride, size_t rowBytes, size_t height, uint8_t* dst, int64_t dstStride) {
    for (size_t y = 0; y < height; ++y)
        std::copy_n(src + int64_t(y) * srcStride, rowBytes, dst + int64_t(y) * dstStride);
}

}  // namespace

Image CopyImage(const Image& src) {
    // The copy is owned and top-down with an aligned stride, whatever the source's stride. An
    // empty image means unusable input or a failed allocation.
    if (!src.data || src.width == 0 || src.height == 0 || !Supported(src.format)) return {};
    Image out(src.width, src.height, src.format);
    if (!out.data) return {};
    CopyRows(src.data, src.stride, src.RowBytes(), src.height, out.data, out.stride);
    return out;
}

bool ConvertImage(const Image& src, int32_t format, Image& out, std::string* error) {
    if (IsImageEmpty(src)) {
        SetError(error, "empty image");
        return false;
    }
    if (!Supported(src.format) || !Supported(format)) {
        SetError(error, "unsupported image format conversion");
        return false;
    }
    Image result;
    if (src.format == format) {
        result = CopyImage(src);
    } else {
        result = Image(src.width, src.height, format);
        if (result.data) {
            // Equal formats were handled above, so the last case can only be Bgr24 to Rgb24 or
            // back, and one kernel does both. A gray source likewise uses one kernel for either
            // colour order.
            RowKernel kernel = nullptr;
            if (src.format == ImageFormatGray8)
                kernel = GrayToBgr;
            else if (format == ImageFormatGray8)
                kernel = src.format == ImageFormatBgr24 ? BgrToGray : RgbToGray;
            else
                kernel = BgrToRgb;
            RunRows(kernel, src.data, src.stride, src.width, src.height, result.data, result.stride);
        }
    }
    if (IsImageEmpty(result)) {
        SetError(error, "image conversion failed");
        return false;
    }
    // src has been read by now, so out may be the same object; its old pixels are let go only
    // here.
    out = std::move(result);
    ClearError(error);
    return true;
}

bool ResizeImage(const Image& src, int32_t width, int32_t height, Image& out, std::string* error) {
    if (IsImageEmpty(src)) {
        SetError(error, "empty image");
        return false;
    }
    if (width < 1 || height < 1) {
        SetError(error, "invalid resize dimensions");
        return false;
    }
    if (!Supported(src.format)) {
        SetError(error, "unsupported image format");
        return false;
    }
    Image result(uint64_t(width), uint64_t(height), src.format);
    if (!result.data) {
        SetError(error, "image conversion failed");
        return false;
    }
    if (uint64_t(width) == src.width && uint64_t(height) == src.height) {
        CopyRows(src.data, src.stride, src.RowBytes(), src.height, result.data, result.stride);
    } else {
        // The resizer reads forward rows; a bottom-up source is copied top-down first.
        Image topDown;
        const Image* from = &src;
        if (src.stride < 0) {
            topDown = CopyImage(src);
            from = &topDown;
        }
        Resize(from->data, size_t(from->stride), from->width, from->height, result.data, size_t(result.stride),
               uint64_t(width), uint64_t(height), BytesPerPixel(src.format), ResizeMethod::Nearest);
    }
    out = std::move(result);
    ClearError(error);
    return true;
}

Image MakeFilledImage(int32_t width, int32_t height, int32_t format, uint8_t c0, uint8_t c1, uint8_t c2) {
    if (width <= 0 || height <= 0 || !Supported(format)) return {};
    Image img(uint64_t(width), uint64_t(height), format);
    if (!img.data) return {};
    // The bytes go in memory order, so c0 is red for Rgb24 and blue for Bgr24; Gray8 uses c0
    // alone.
    const uint8_t pixel[3] = {c0, c1, c2};
    FillPixels(img.data, size_t(img.stride), img.width, img.height, pixel, BytesPerPixel(format));
    return img;
}

bool IsValidImageBuffer(uint64_t stride, uint64_t width, uint64_t height, int32_t format) {
    if (width == 0 || height == 0 || !Supported(format)) return false;
    const uint64_t bpp = BytesPerPixel(format);
    // Tests by division, because the product could wrap to a small number and let a short stride
    // pass. Ten Bgr24 pixels need a stride of 30 or more.
    if (width > UINT64_MAX / bpp) return false;
    return stride >= width * bpp;
}

Image ImageFromBuffer(const uint8_t* pixels, int64_t stride, int32_t width, int32_t height, int32_t format) {
    // The sign must be checked before the casts below: a stride of -1 would turn into a huge
    // unsigned number and count as long enough. Bottom-up buffers are therefore refused here.
    if (!pixels || stride <= 0 || width <= 0 || height <= 0) return {};
    if (!IsValidImageBuffer(uint64_t(stride), uint64_t(width), uint64_t(height), format)) return {};
    Image img(uint64_t(width), uint64_t(height), format);
    if (!img.data) return {};
    CopyRows(pixels, stride, img.RowBytes(), img.height, img.data, img.stride);
    return img;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    // A folder opens as a stream whose first read throws; a read error can
    // throw as well. Both are a file that cannot be read.
    std::error_code ec;
    // An empty vector stands for an unreadable file and for an empty one alike; LoadImageFile
    // treats both as a failed load.
    if (std::filesystem::is_directory(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    try {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return {};
        return bytes;
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

bool LoadImageFile(const std::string& path, int32_t format, Image& out, std::string* error) {
    // Emptied before the checks, so after a failed load out holds no pixels from an earlier one.
    out.Release();
    if (path.empty()) {
        SetError(error, "empty image path");
        return false;
    }
    if (format != ImageFormatNone && !Supported(format)) {
        SetError(error, "unsupported requested image format");
        return false;
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(PathFromUtf8(path));
    Image decoded = bytes.empty() ? Image() : DecodeImage(bytes.data(), bytes.size(), format);
    if (!decoded.data) {
        SetError(error, "image load failed");
        return false;
    }
    if (!Supported(decoded.format)) {
        SetError(error, "unsupported loaded image format");
        return false;
    }
    // 2147483647 is the largest int32_t; without these limits the casts below would cut larger
    // sizes down to wrong ones.
    if (decoded.stride > 2147483647 || decoded.width > 2147483647 || decoded.height > 2147483647 ||
        !IsValidImageBuffer(uint64_t(decoded.stride), decoded.width, decoded.height, decoded.format)) {
        SetError(error, "invalid loaded image dimensions");
        return false;
    }
    Image copy =
        ImageFromBuffer(decoded.data, decoded.stride, int32_t(decoded.width), int32_t(decoded.height), decoded.format);
    if (IsImageEmpty(copy)) {
        SetError(error, "image copy failed");
        return false;
    }
    out = std::move(copy);
    ClearError(error);
    return true;
}

int32_t ImageFileTypeFromPath(const std::string& path) {
    // Only the text after the last dot counts, so scan.v2.PNG gives png. A dot in a folder name,
    // as in a.b/scan, yields "b/scan", which matches nothing and falls to ImageFileAuto.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return ImageFileAuto;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png") return ImageFilePng;
    if (ext == "jpg" || ext == "jpeg") return ImageFileJpeg;
    if (ext == "pgm") return ImageFilePgmBinary;
    if (ext == "ppm") return ImageFilePpmBinary;
    // A .bmp name must hold BMP bytes, not the PGM/PPM fallback.
    if (ext == "bmp") return ImageFileBmp;
    return ImageFileAuto;
}

bool SaveImageFile(const std::string& path, const Image& image, int32_t fileType, int32_t quality, std::string* error) {
    if (path.empty()) {
        SetError(error, "empty image path");
        return false;
    }
    if (IsImageEmpty(image)) {
        SetError(error, "empty image");
        return false;
    }
    if (!Supported(image.format)) {
        SetError(error, "unsupported image format");
        return false;
    }
    // The path decides only when the caller leaves the type open; an unknown extension goes on to
    // the encoder as ImageFileAuto.
    if (fileType == ImageFileAuto) fileType = ImageFileTypeFromPath(path);
    // Encoded before the file is opened, since opening truncates it: an encoding that yields no
    // bytes leaves an existing file as it was.
    const std::vector<uint8_t> bytes =
        EncodeImage(image.data, image.stride, image.width, image.height, image.format, fileType, quality);
    bool ok = false;
    if (!bytes.empty()) {
        std::ofstream outFile(PathFromUtf8(path), std::ios::binary | std::ios::trunc);
        if (outFile) {
            outFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // Flushing now makes a late write error show in the stream state tested next; in the
            // destructor it would go unnoticed.
            outFile.flush();
            ok = static_cast<bool>(outFile);
        }
    }
    if (!ok) {
        SetError(error, "image save failed");
        return false;
    }
    ClearError(error);
    return true;
}

namespace {

bool HasZeroByte(const uint8_t* bytes) {
    uint64_t v;
    std::memcpy(&v, bytes, sizeof v);
    // A zero byte becomes 0xFF when 1 is subtracted and so shows its top bit, while ~v drops bytes
    // that had that bit already. A borrow can also mark a 0x01 above a real zero, so the result
    // tells whether there is a zero, not where.
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

}  // namespace

bool OverlayMask(const Image& reference, const Image& mask, float alpha, Image& out, std::string* error) {
    if (IsImageEmpty(reference)) {
        SetError(error, "empty reference image");
        return false;
    }
    if (IsImageEmpty(mask)) {
        SetError(error, "empty mask image");
        return false;
    }
    if (reference.format != ImageFormatRgb24 || mask.format != ImageFormatGray8) {
        SetError(error, "mask overlay expects Rgb24 reference and Gray8 mask");
        return false;
    }
    if (ImageWidth(reference) != ImageWidth(mask) || ImageHeight(reference) != ImageHeight(mask)) {
        SetError(error, "mask size does not match reference size");
        return false;
    }
    // An owned output of the same size is refilled in place: the mask maker
    // draws one such picture every frame.
    const bool reuse = &out != &reference && &out != &mask && out.owner && out.data && out.width == reference.width &&
                       out.height == reference.height && out.format == ImageFormatRgb24;
    Image fresh;
    if (!reuse) {
        fresh = Image(reference.width, reference.height, ImageFormatRgb24);
        if (!fresh.data) {
            SetError(error, "mask overlay output allocation failed");
            return false;
        }
    }
    // An output that is also one of the inputs gets a new buffer, so that input stays whole until
    // the move at the end.
    Image& target = reuse ? out : fresh;
    const float a = std::clamp(alpha, 0.0f, 1.0f);
    const float keep = 1.0f - a;
    auto toByte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); };
    // Every byte value's tinted result, computed once.
    uint8_t red[256];
    uint8_t other[256];
    for (int v = 0; v < 256; ++v) {
        // With alpha 0.5 a value of 100 becomes 178 in red and 50 in the other two channels; alpha
        // 0 changes nothing and alpha 1 gives pure red.
        red[v] = toByte(static_cast<float>(v) * keep + 255.0f * a);
        other[v] = toByte(static_cast<float>(v) * keep);
    }
    for (uint64_t y = 0; y < target.height; ++y) {
        uint8_t* p = target.Row(y);
        std::memcpy(p, reference.Row(y), reference.RowBytes());
        const uint8_t* m = mask.Row(y);
        for (uint64_t x = 0; x < target.width; ++x) {
            // Runs of eight unmasked pixels are passed over at once.
            while (x + 8 <= target.width && !HasZeroByte(m + x)) x += 8;
            // A skipped run may end exactly at the row's end: with width 16 and no zero in the
            // mask, x is 16 here and m[x] would lie past the row.
            if (x >= target.width) break;
            // Zero in the mask means tint; other values keep the reference pixel.
            if (m[x] != 0) continue;
            uint8_t* px = p + 3 * x;
            px[0] = red[px[0]];
            px[1] = other[px[1]];
            px[2] = other[px[2]];
        }
    }
    if (!reuse) out = std::move(fresh);
    ClearError(error);
    return true;
}

bool PaintMaskCircle(Image& mask, int32_t cx, int32_t cy, int32_t radius, uint8_t value) {
    // Radius 0 paints the single centre pixel, and a circle wholly outside the mask still returns
    // true.
    if (IsImageEmpty(mask) || mask.format != ImageFormatGray8 || radius < 0) return false;
    const int32_t w = ImageWidth(mask), h = ImageHeight(mask);
    if (w <= 0 || h <= 0) return false;
    // 64-bit: a large radius squared overflows 32 bits.
    const int64_t r = radius, r2 = r * r;
    const int64_t y0 = std::max<int64_t>(0, int64_t(cy) - r), y1 = std::min<int64_t>(h - 1, int64_t(cy) + r);
    for (int64_t y = y0; y <= y1; ++y) {
        const int64_t d = y - cy;
        if (r2 - d * d < 0) continue;
        // Half the row's width by Pythagoras, cut down to a whole pixel: radius 5 at d = 3 gives
        // 4, so nine pixels from cx - 4 to cx + 4.
        const int64_t half = static_cast<int64_t>(std::sqrt(static_cast<double>(r2 - d * d)));
        const int64_t x0 = std::max<int64_t>(0, int64_t(cx) - half), x1 = std::min<int64_t>(w - 1, int64_t(cx) + half);
        if (x1 >= x0) std::fill(mask.Row(uint64_t(y)) + x0, mask.Row(uint64_t(y)) + x1 + 1, value);
    }
    return true;
}

bool InvertMask(Image& mask) {
    if (IsImageEmpty(mask) || mask.format != ImageFormatGray8) return false;
    for (uint64_t y = 0; y < mask.height; ++y) {
        uint8_t* p = mask.Row(y);
        // Only 255 turns into 0, so OverlayMask then tints just the pixels that were 255. A second
        // call restores the mask.
        for (uint64_t x = 0; x < mask.width; ++x) p[x] = static_cast<uint8_t>(255 - p[x]);
    }
    return true;
}

bool IsImageEmpty(const Image& image) {
    return image.data == nullptr || image.width == 0 || image.height == 0 || image.format == 0;
}

int32_t ImageWidth(const Image& image) {
    // Keeps the low 32 bits: a width of 3000000000 comes out as -1294967296, which is why
    // PaintMaskCircle tests for sizes that are not above zero.
    return static_cast<int32_t>(static_cast<uint32_t>(image.width));
}

int32_t ImageHeight(const Image& image) {
    return static_cast<int32_t>(static_cast<uint32_t>(image.height));
}

int32_t ImageFormat(const Image& image) {
    return image.format;
}

Image& MoveImage(Image& dst, Image& src) {
    if (&dst == &src) return dst;
    // Pixels that dst owned are freed, and src is left empty.
    dst = std::move(src);
    return dst;
}
