/*
 * Turns image files held in memory into pixel images and back. DecodeImage looks at the first
 * bytes and hands the data to the JPEG, stb or PNM decoder; EncodeImage checks the pixel layout
 * and picks a writer by file type. The decoders learn the declared size first and refuse more than
 * kMaxPixels before they unpack pixels. Failure comes back as an empty image or an empty vector.
 * What outlives a call is the JPEG handles of each thread and stb's PNG level, which a shared
 * mutex guards.
 */
#include "imaging/codec.h"

#include "imaging/convert.h"
#include "imaging/copy_fill.h"

#include <stb_image.h>
#include <stb_image_write.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace {

constexpr uint64_t kMaxPixels = uint64_t(1) << 30;  // refuse absurd headers before allocating

// ---- JPEG through libjpeg-turbo ---------------------------------------------

// One handle per thread and direction: creating them costs more than a small decode.
struct TjHandle {
    tjhandle h = nullptr;
    explicit TjHandle(bool compress) : h(compress ? tjInitCompress() : tjInitDecompress()) {}
    ~TjHandle() {
        if (h) tjDestroy(h);
    }
};

// The handle is built on a thread's first call and destroyed when that thread ends. It is null if
// the library could not create one, so callers test it before use.
tjhandle Decompressor() {
    thread_local TjHandle handle(false);
    return handle.h;
}

tjhandle Compressor() {
    thread_local TjHandle handle(true);
    return handle.h;
}

// Reads the header for size and colour space, settles the output format, then decompresses
// straight into the rows of the new image, so no second copy of the pixels is held.
Image DecodeJpeg(const uint8_t* bytes, size_t size, int32_t requested) {
    tjhandle h = Decompressor();
    // unsigned long has 32 bits on some platforms; the limit keeps the casts below from cutting
    // the size short.
    if (!h || size > 0xFFFFFFFFul) return {};
    int w = 0, ht = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(h, bytes, static_cast<unsigned long>(size), &w, &ht, &subsamp, &colorspace) != 0) return {};
    // The product is taken in 64 bits because two large int sides would overflow int arithmetic.
    if (w <= 0 || ht <= 0 || uint64_t(w) * uint64_t(ht) > kMaxPixels) return {};
    int32_t format = requested;
    // With no format asked for, a gray file stays at one channel and other colour spaces come out
    // as BGR.
    if (format == ImageFormatNone) format = colorspace == TJCS_GRAY ? ImageFormatGray8 : ImageFormatBgr24;
    int pf;
    switch (format) {
        case ImageFormatGray8:
            pf = TJPF_GRAY;
            break;
        case ImageFormatBgr24:
            pf = TJPF_BGR;
            break;
        case ImageFormatRgb24:
            pf = TJPF_RGB;
            break;
        case ImageFormatBgra32:
            pf = TJPF_BGRA;
            break;
        default:
            return {};
    }
    Image img(uint64_t(w), uint64_t(ht), format);
    if (!img.data) return {};
    // The image's stride goes in as the pitch, so rows with padding are filled correctly. The
    // sides are those of the header, which means no scaling.
    if (tjDecompress2(h, bytes, static_cast<unsigned long>(size), img.data, w, static_cast<int>(img.stride), ht, pf,
                      0) != 0) {
        // A warning (e.g. a truncated stream) still leaves usable pixels.
        if (tjGetErrorCode(h) != TJERR_WARNING) return {};
    }
    return img;
}

// Maps the pixel format to the library's, compresses into a buffer the library allocates, and
// copies that into the returned vector.
std::vector<uint8_t> EncodeJpeg(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height, int32_t format,
                                int quality) {
    tjhandle h = Compressor();
    // JPEG stores each side in 16 bits, so 65535 is the largest it can hold.
    if (!h || width > 65535 || height > 65535) return {};
    int pf;
    switch (format) {
        case ImageFormatGray8:
            pf = TJPF_GRAY;
            break;
        case ImageFormatBgr24:
            pf = TJPF_BGR;
            break;
        case ImageFormatRgb24:
            pf = TJPF_RGB;
            break;
        case ImageFormatBgra32:
            pf = TJPF_BGRA;
            break;
        default:
            return {};
    }
    // Gray has no chroma planes to thin out; colour is written as 4:2:0, with chroma halved in
    // both directions.
    const int subsamp = format == ImageFormatGray8 ? TJSAMP_GRAY : TJSAMP_420;
    // A null pointer with size 0 asks the library to allocate the output, so it has to be released
    // with tjFree and not with free or delete.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // A negative pitch is not accepted by the library: hand it the first row
    // of a bottom-up image and the flag instead.
    int flags = 0;
    const uint8_t* first = pixels;
    int pitch = static_cast<int>(stride);
    if (stride < 0) {
        // With stride -640 and height 480 this moves back 640 * 479 bytes to the lowest address,
        // which holds the bottom row. The flag then makes the library take the rows from last to
        // first, so the picture stays upright.
        first = pixels + stride * ptrdiff_t(height - 1);
        pitch = static_cast<int>(-stride);
        flags |= TJFLAG_BOTTOMUP;
    }
    // Quality is clamped, not refused: 0 becomes 1 and 150 becomes 100.
    if (tjCompress2(h, first, int(width), pitch, int(height), pf, &out, &outSize, subsamp, std::clamp(quality, 1, 100),
                    flags) != 0) {
        // A failed call may already have allocated the buffer.
        if (out) tjFree(out);
        return {};
    }
    std::vector<uint8_t> bytes(out, out + outSize);
    tjFree(out);
    return bytes;
}

// ---- PNG and BMP through stb ------------------------------------------------

Image FromStb(uint8_t* pixels, int w, int h, int comp, int32_t format) {
    // Takes ownership of `pixels` and frees it once it has been copied, also when the image could
    // not be allocated. `comp` must be the channel count that was asked of stb, since it gives the
    // row size; a null pointer yields an empty image.
    Image img;
    if (!pixels) return img;
    const size_t srcStride = size_t(w) * size_t(comp);
    img = Image(uint64_t(w), uint64_t(h), format);
    if (img.data) {
        switch (format) {
            case ImageFormatGray8:
                if (comp == 1)
                    CopyPlane(pixels, srcStride, w, h, img.data, img.stride);
                else
                    RgbToGray(pixels, srcStride, w, h, img.data, img.stride);
                break;
            case ImageFormatRgb24:
                CopyPlane(pixels, srcStride, srcStride, h, img.data, img.stride);
                break;
            case ImageFormatBgr24:
                // Swapping the first and third byte is its own inverse, so the same routine turns
                // stb's RGB into BGR.
                BgrToRgb(pixels, srcStride, w, h, img.data, img.stride);
                break;
            case ImageFormatBgra32:
                // stb delivers R, G, B, A; bytes 0 and 2 change places while green and alpha stay.
                for (int y = 0; y < h; ++y) {
                    const uint8_t* s = pixels + y * srcStride;
                    uint8_t* d = img.Row(y);
                    for (int x = 0; x < w; ++x) {
                        d[4 * x] = s[4 * x + 2];
                        d[4 * x + 1] = s[4 * x + 1];
                        d[4 * x + 2] = s[4 * x];
                        d[4 * x + 3] = s[4 * x + 3];
                    }
                }
                break;
            default:
                img.Release();
        }
    }
    stbi_image_free(pixels);
    return img;
}

Image DecodeStb(const uint8_t* bytes, size_t size, int32_t requested) {
    // stb takes the length as an int.
    if (size > 0x7FFFFFFF) return {};
    const int len = static_cast<int>(size);
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, len, &w, &h, &comp)) return {};
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return {};
    // Two channels are gray with alpha, four are RGB with alpha.
    const bool alpha = comp == 2 || comp == 4;
    int32_t format = requested;
    if (format == ImageFormatNone)
        format = alpha ? ImageFormatBgra32 : (comp == 1 ? ImageFormatGray8 : ImageFormatBgr24);
    // Gray files stay one channel for a gray request; colour goes through the kit's luma weights.
    int want;
    switch (format) {
        case ImageFormatGray8:
            // For a gray file with alpha, stb drops the alpha. A colour file is loaded as three
            // channels and FromStb reduces it with RgbToGray, so the weights match the other gray
            // conversions here.
            want = comp <= 2 ? 1 : 3;
            break;
        case ImageFormatBgr24:
        case ImageFormatRgb24:
            want = 3;
            break;
        case ImageFormatBgra32:
            want = 4;
            break;
        default:
            return {};
    }
    int got = 0;
    // `got` receives the file's own channel count, while the buffer has `want` channels; FromStb
    // therefore gets `want`.
    uint8_t* pixels = stbi_load_from_memory(bytes, len, &w, &h, &got, want);
    return FromStb(pixels, w, h, want, format);
}

// stb may deliver one file in several pieces, so the bytes are appended to the vector behind
// `context`.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

// stb keeps the PNG level in a process-wide variable: it is changed under the
// exclusive lock, and encodes at the level already set share the lock, so
// pictures of one level encode side by side.
std::shared_mutex pngLevelMutex;

int EncodeStbPng(std::vector<uint8_t>& out, int width, int height, int comp, const uint8_t* pixels, int stride,
                 int level) {
    {
        // The lock is held until the encode returns, not just for the comparison, so no other
        // thread can change the level in the middle of a picture.
        std::shared_lock<std::shared_mutex> shared(pngLevelMutex);
        if (stbi_write_png_compression_level == level)
            return stbi_write_png_to_func(AppendBytes, &out, width, height, comp, pixels, stride);
    }
    // The shared lock has been released by now; asking for the exclusive one while still holding
    // it would deadlock. Another thread may have changed the level in between, so it is set
    // without a second look.
    std::unique_lock<std::shared_mutex> exclusive(pngLevelMutex);
    stbi_write_png_compression_level = level;
    return stbi_write_png_to_func(AppendBytes, &out, width, height, comp, pixels, stride);
}

int StbComponents(int32_t format) {
    return format == ImageFormatGray8 ? 1 : (format == ImageFormatBgra32 ? 4 : 3);
}

// Top-down copy in RGB (or gray) order that stb expects; every byte is
// written, so the buffer is not cleared first.
std::unique_ptr<uint8_t[]> StbLayout(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height,
                                     int32_t format) {
    // Rows in the copy are packed without padding: 100 pixels of Bgr24 take 300 bytes whatever the
    // source stride is.
    const size_t rowBytes = width * StbComponents(format);
    std::unique_ptr<uint8_t[]> out(new uint8_t[rowBytes * height]);
    for (size_t y = 0; y < height; ++y) {
        // The row index is made signed so that a negative stride walks up through memory from the
        // top row.
        const uint8_t* s = pixels + ptrdiff_t(y) * stride;
        uint8_t* d = out.get() + y * rowBytes;
        switch (format) {
            case ImageFormatBgr24:
                BgrToRgb(s, rowBytes, width, 1, d, rowBytes);
                break;
            case ImageFormatBgra32:
                for (size_t x = 0; x < width; ++x) {
                    d[4 * x] = s[4 * x + 2];
                    d[4 * x + 1] = s[4 * x + 1];
                    d[4 * x + 2] = s[4 * x];
                    d[4 * x + 3] = s[4 * x + 3];
                }
                break;
            default:
                // Gray and RGB rows already have stb's order, so only the padding is dropped.
                std::memcpy(d, s, rowBytes);
        }
    }
    return out;
}

// Both writers collect their output through AppendBytes. PNG can read suitable rows in place,
// while the BMP writer takes no stride and needs a packed copy.
std::vector<uint8_t> EncodeStb(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height, int32_t format,
                               int32_t fileType, int32_t quality) {
    // With at most four channels, width * comp still fits the int that stb takes.
    if (width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF) return {};
    const int comp = StbComponents(format);
    std::vector<uint8_t> out;
    int ok = 0;
    if (fileType == ImageFilePng) {
        // Gray and RGB rows are read where they are; only other orders are copied.
        const bool in_place =
            (format == ImageFormatGray8 || format == ImageFormatRgb24) && stride > 0 && stride <= 0x7FFFFFFF;
        // Stays null when the caller's rows are used directly. BGR orders and bottom-up images go
        // through the copy, whose stride is width * comp.
        std::unique_ptr<uint8_t[]> layout;
        if (!in_place) layout = StbLayout(pixels, stride, width, height, format);
        ok = EncodeStbPng(out, int(width), int(height), comp, in_place ? pixels : layout.get(),
                          in_place ? int(stride) : int(width) * comp, std::clamp(quality, 1, 9));
    } else {
        const std::unique_ptr<uint8_t[]> layout = StbLayout(pixels, stride, width, height, format);
        ok = stbi_write_bmp_to_func(AppendBytes, &out, int(width), int(height), comp, layout.get());
    }
    // A failed write may have left part of a file behind, which must not pass for a result.
    if (!ok) out.clear();
    return out;
}

// ---- PGM and PPM ------------------------------------------------------------

class PnmReader {
public:
    PnmReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

    // A comment is skipped up to its line end, and the line end itself is then taken as white
    // space on the next turn. After "P6 # note" and a line break, the reader stands at the first
    // digit of the width.
    void SkipSpaceAndComments() {
        while (i_ < n_) {
            if (p_[i_] == '#') {
                while (i_ < n_ && p_[i_] != '\n' && p_[i_] != '\r') ++i_;
            } else if (std::isspace(p_[i_])) {
                ++i_;
            } else {
                break;
            }
        }
    }

    // Skips white space and comments, then parses decimal digits. It fails at the end of the data,
    // on a sign or another non-digit, and when the value exceeds 64 bits; the position then stays
    // in front of the bad text.
    bool Number(uint64_t& v) {
        SkipSpaceAndComments();
        const char* b = reinterpret_cast<const char*>(p_ + i_);
        const char* e = reinterpret_cast<const char*>(p_ + n_);
        auto [ptr, ec] = std::from_chars(b, e, v);
        if (ec != std::errc() || ptr == b) return false;
        i_ += static_cast<size_t>(ptr - b);
        return true;
    }

    size_t pos() const { return i_; }
    // Moves without a bounds check, so callers test the size before or after.
    void skip(size_t k) { i_ += k; }

private:
    const uint8_t* p_;
    size_t n_;
    size_t i_ = 0;
};

// Reads the header, brings the samples to 8 bits in the file's channel order, then converts row by
// row to the output format.
Image DecodePnm(const uint8_t* bytes, size_t size, int32_t requested) {
    if (size < 3 || bytes[0] != 'P') return {};
    const char kind = static_cast<char>(bytes[1]);
    const bool text = kind == '2' || kind == '3';
    const bool colour = kind == '3' || kind == '6';
    PnmReader r(bytes, size);
    r.skip(2);
    uint64_t w = 0, h = 0, maxval = 0;
    if (!r.Number(w) || !r.Number(h) || !r.Number(maxval)) return {};
    // Each side is bounded before the two are multiplied: the product is at most 2^60 and cannot
    // wrap in 64 bits.
    if (w == 0 || h == 0 || maxval == 0 || maxval > 65535 || w > kMaxPixels || h > kMaxPixels || w * h > kMaxPixels)
        return {};
    const size_t comp = colour ? 3 : 1;
    const size_t samples = w * h * comp;
    // The format uses two bytes a sample once maxval passes 255: a 640 x 480 colour file has
    // 921600 samples, taking as many bytes at maxval 255 and twice that at 65535.
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    // The file's own samples, 8-bit, RGB order for colour.
    std::vector<uint8_t> raw(samples);
    // Rescales 0..maxval to 0..255 with rounding. With maxval 15, the value 7 gives (7 * 255 + 7)
    // / 15 = 119; a value above maxval counts as maxval.
    auto scale = [maxval](uint64_t v) -> uint8_t {
        if (v > maxval) v = maxval;
        return maxval == 255 ? uint8_t(v) : uint8_t((v * 255 + maxval / 2) / maxval);
    };
    if (text) {
        if (samples > size) return {};  // each sample takes at least one byte
        for (size_t k = 0; k < samples; ++k) {
            uint64_t v = 0;
            // Number also skips comments, so they may stand between text samples. Running out of
            // samples fails the whole decode.
            if (!r.Number(v)) return {};
            raw[k] = scale(v);
        }
    } else {
        // One whitespace byte separates the header from the samples.
        r.skip(1);
        // The position can be one past the end when the header fills the data; testing that first
        // keeps the subtraction from wrapping. Dividing the remaining bytes avoids an overflow
        // that multiplying the samples could cause.
        if (r.pos() > size || (size - r.pos()) / sampleBytes < samples) return {};
        // Two-byte samples have the high byte first: 1 followed by 2 reads as 258.
        const uint8_t* s = bytes + r.pos();
        for (size_t k = 0; k < samples; ++k)
            raw[k] = scale(sampleBytes == 2 ? (uint64_t(s[2 * k]) << 8) | s[2 * k + 1] : s[k]);
    }
    int32_t format = requested == ImageFormatNone ? (colour ? ImageFormatBgr24 : ImageFormatGray8) : requested;
    Image img(w, h, format);
    if (!img.data) return {};
    const size_t rowBytes = w * comp;
    for (size_t y = 0; y < h; ++y) {
        const uint8_t* s = raw.data() + y * rowBytes;
        uint8_t* d = img.Row(y);
        switch (format) {
            case ImageFormatGray8:
                if (colour)
                    RgbToGray(s, rowBytes, w, 1, d, w);
                else
                    std::memcpy(d, s, w);
                break;
            case ImageFormatBgr24:
                if (colour)
                    BgrToRgb(s, rowBytes, w, 1, d, rowBytes);
                else
                    GrayToBgr(s, w, w, 1, d, 3 * w);
                break;
            // Gray goes through GrayToBgr here as well, because three equal bytes are the same in
            // either order.
            case ImageFormatRgb24:
                if (colour)
                    std::memcpy(d, s, rowBytes);
                else
                    GrayToBgr(s, w, w, 1, d, 3 * w);
                break;
            case ImageFormatBgra32:
                // Colour samples are R, G, B, so px[2] becomes the blue byte; a gray sample fills
                // all three. The file has no alpha, hence the opaque 255.
                for (size_t x = 0; x < w; ++x) {
                    const uint8_t* px = colour ? s + 3 * x : s + x;
                    d[4 * x] = colour ? px[2] : px[0];
                    d[4 * x + 1] = colour ? px[1] : px[0];
                    d[4 * x + 2] = px[0];
                    d[4 * x + 3] = 255;
                }
                break;
            default:
                return {};
        }
    }
    return img;
}

// Converts one row at a time into a small buffer of gray or RGB samples, then appends it as raw
// bytes or as decimal text.
std::vector<uint8_t> EncodePnm(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height, int32_t format,
                               int32_t fileType) {
    const bool colour = fileType == ImageFilePpmText || fileType == ImageFilePpmBinary;
    const bool text = fileType == ImageFilePgmText || fileType == ImageFilePpmText;
    const size_t comp = colour ? 3 : 1;
    // The digit picks the kind: 2 gray text, 5 gray binary, 3 colour text, 6 colour binary. A
    // binary colour picture of 640 x 480 starts with P6, then 640 480, then 255, each on its own
    // line.
    const std::string header = std::string("P") + (colour ? (text ? '3' : '6') : (text ? '2' : '5')) + "\n" +
                               std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    std::vector<uint8_t> row(width * comp);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* s = pixels + ptrdiff_t(y) * stride;
        // The file holds gray or RGB samples.
        switch (format) {
            case ImageFormatGray8:
                if (colour)
                    GrayToBgr(s, width, width, 1, row.data(), row.size());
                else
                    std::memcpy(row.data(), s, width);
                break;
            case ImageFormatBgr24:
                if (colour)
                    BgrToRgb(s, 3 * width, width, 1, row.data(), row.size());
                else
                    BgrToGray(s, 3 * width, width, 1, row.data(), width);
                break;
            case ImageFormatRgb24:
                if (colour)
                    std::memcpy(row.data(), s, 3 * width);
                else
                    RgbToGray(s, 3 * width, width, 1, row.data(), width);
                break;
            case ImageFormatBgra32:
                if (colour) {
                    for (size_t x = 0; x < width; ++x) {
                        row[3 * x] = s[4 * x + 2];
                        row[3 * x + 1] = s[4 * x + 1];
                        row[3 * x + 2] = s[4 * x];
                    }
                } else {
                    BgraToGray(s, 4 * width, width, 1, row.data(), width);
                }
                break;
            default:
                return {};
        }
        if (!text) {
            out.insert(out.end(), row.begin(), row.end());
            continue;
        }
        // Text samples, lines kept under 70 characters.
        size_t lineLength = 0;
        for (size_t k = 0; k < row.size(); ++k) {
            // A byte has at most three digits, so the conversion cannot run out of room.
            char buf[4];
            const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, int(row[k]));
            const size_t len = static_cast<size_t>(end - buf);
            // Counts the space as well: after 65 characters a three-digit value still fits, 65 + 1
            // + 3 = 69, while after 66 it starts a new line.
            if (lineLength > 0 && lineLength + 1 + len > 69) {
                out.push_back('\n');
                lineLength = 0;
            } else if (lineLength > 0) {
                out.push_back(' ');
                ++lineLength;
            }
            out.insert(out.end(), buf, end);
            lineLength += len;
        }
        // Ends the line at the end of the picture row too, so lineLength can start from zero for
        // the next one.
        out.push_back('\n');
    }
    return out;
}

}  // namespace

// Chooses the decoder by signature alone, not by a file name. The minimum of four bytes covers the
// reads of all the signature tests.
Image DecodeImage(const uint8_t* bytes, size_t size, int32_t requested) {
    if (!bytes || size < 4) return {};
    if (requested != ImageFormatNone && BytesPerPixel(requested) == 0) return {};
    static const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
    if (std::memcmp(bytes, png, 4) == 0) return DecodeStb(bytes, size, requested);
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return DecodeJpeg(bytes, size, requested);
    if (bytes[0] == 'B' && bytes[1] == 'M') return DecodeStb(bytes, size, requested);
    if (bytes[0] == 'P' && (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6') &&
        std::isspace(bytes[2]))
        return DecodePnm(bytes, size, requested);
    return {};
}

// The outputs are written only on success. kMaxPixels is not applied, so the caller sees the size
// the file claims and sets its own limit.
bool ReadImageSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height) {
    if (!bytes || size < 4 || !width || !height) return false;
    int w = 0, h = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        tjhandle handle = Decompressor();
        int subsamp = 0, colorspace = 0;
        if (!handle || size > 0xFFFFFFFFul ||
            tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(size), &w, &h, &subsamp, &colorspace) != 0)
            return false;
    } else if (bytes[0] == 'P' && (bytes[1] == '2' || bytes[1] == '3' || bytes[1] == '5' || bytes[1] == '6') &&
               std::isspace(bytes[2])) {
        PnmReader r(bytes, size);
        r.skip(2);
        uint64_t pw = 0, ph = 0;
        if (!r.Number(pw) || !r.Number(ph)) return false;
        *width = pw;
        *height = ph;
        // PNM sides are already 64-bit, so this branch returns before the int values below are
        // looked at.
        return true;
    } else {
        int comp = 0;
        // No signature is tested here; stb decides for itself whether it can read the header.
        if (size > 0x7FFFFFFF || !stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &comp)) return false;
    }
    if (w <= 0 || h <= 0) return false;
    *width = uint64_t(w);
    *height = uint64_t(h);
    return true;
}

int ReadImagePixelBytes(const uint8_t* bytes, size_t size) {
    uint64_t w = 0, h = 0;
    if (!ReadImageSize(bytes, size, &w, &h)) return 0;
    // Three bytes is the colour case and an upper figure for a gray JPEG.
    if (bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) return 3;
    if (bytes[0] == 'P') return bytes[1] == '2' || bytes[1] == '5' ? 2 : 6;  // up to 16-bit samples
    int iw = 0, ih = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &iw, &ih, &comp)) return 0;
    // A 16-bit RGB PNG gives 3 * 2 = 6.
    return comp * (stbi_is_16_bit_from_memory(bytes, static_cast<int>(size)) ? 2 : 1);
}

Image DecodeGray8ByDecoder(const uint8_t* bytes, size_t size) {
    if (!bytes || size < 4) return {};
    const bool stb_file = (bytes[0] == 0x89 && bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') ||
                          (bytes[0] == 'B' && bytes[1] == 'M');
    // JPEG and PNM have no separate path: DecodeImage with a gray request already does the work.
    if (!stb_file) return DecodeImage(bytes, size, ImageFormatGray8);
    if (size > 0x7FFFFFFF) return {};
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &comp)) return {};
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return {};
    // stb reduces to one channel itself, but `comp` still reports the file's own count. That is
    // why FromStb gets a literal 1.
    uint8_t* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &comp, 1);
    return FromStb(pixels, w, h, 1, ImageFormatGray8);
}

bool DecodePngSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height) {
    static const uint8_t png[4] = {0x89, 'P', 'N', 'G'};
    if (!bytes || size < 4 || size > 0x7FFFFFFF || std::memcmp(bytes, png, 4) != 0) return false;
    int w = 0, h = 0, comp = 0;
    if (!stbi_info_from_memory(bytes, int(size), &w, &h, &comp)) return false;
    if (w <= 0 || h <= 0 || uint64_t(w) * uint64_t(h) > kMaxPixels) return false;
    // The header can be readable while the pixel data is damaged; only the full decode shows that.
    uint8_t* pixels = stbi_load_from_memory(bytes, int(size), &w, &h, &comp, 3);
    if (!pixels) return false;
    stbi_image_free(pixels);
    // Both outputs are optional and are set once the decode has succeeded.
    if (width) *width = uint64_t(w);
    if (height) *height = uint64_t(h);
    return true;
}

// Checks the arguments for all writers, so they can rely on nonzero sides and a known pixel
// format.
std::vector<uint8_t> EncodeImage(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height, int32_t format,
                                 int32_t fileType, int32_t quality) {
    if (!pixels || width == 0 || height == 0 || BytesPerPixel(format) == 0) return {};
    // The stride may be negative for a bottom-up image, with `pixels` at its top row, but its size
    // must cover one row.
    if (std::abs(stride) < static_cast<ptrdiff_t>(width * BytesPerPixel(format))) return {};
    if (fileType == ImageFileAuto) fileType = format == ImageFormatGray8 ? ImageFilePgmBinary : ImageFilePpmBinary;
    switch (fileType) {
        case ImageFilePgmText:
        case ImageFilePgmBinary:
        case ImageFilePpmText:
        case ImageFilePpmBinary:
            return EncodePnm(pixels, stride, width, height, format, fileType);
        case ImageFilePng:
        case ImageFileBmp:
            return EncodeStb(pixels, stride, width, height, format, fileType, quality);
        case ImageFileJpeg:
            return EncodeJpeg(pixels, stride, width, height, format, quality);
        default:
            return {};
    }
}
