/*
 * Tests the image helpers from conversion and resizing through file saving and loading to mask
 * painting, overlay and inversion. Reproducible noise or filled images go through a helper, and
 * the result is compared with the source, with a second route to the same pixels or with worked
 * values. Refusals are checked by the false return and mostly by the exact error text, so a
 * changed message must be changed here as well. The file tests work in a temporary folder that
 * belongs to the fixture.
 */
#include "imaging/codec.h"
#include "imaging/image_helpers.h"
#include "tests/support/same_pixels.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

// Fills an image with noise seeded from its size and format, so equal arguments give equal pixels
// on every run. Only the RowBytes of each row are written; any padding behind them is left alone.
Image Pattern(uint64_t w, uint64_t h, int32_t format) {
    Image img(w, h, format);
    std::mt19937 rng(uint32_t(w * 31 + h * 7 + format));
    for (uint64_t y = 0; y < h; ++y)
        for (size_t x = 0; x < img.RowBytes(); ++x) img.Row(y)[x] = uint8_t(rng());
    return img;
}

// Reads a whole file unformatted, so whitespace bytes survive. A file that cannot be opened gives
// an empty vector, which the caller's size check then catches.
std::vector<uint8_t> FileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ImageFiles : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    TempDir temp;
    // Members are initialised in declaration order, so temp must stay above dir, which is built
    // from its path.
    fs::path dir = temp.path();
};

}  // namespace

TEST(ImageHelpers, ConvertRoundTripsAndGrayExpansion) {
    const Image bgr = Pattern(13, 5, ImageFormatBgr24);
    Image rgb, back, gray, expanded;
    // The old text must be gone after a success, which shows that the helper clears the error and
    // does not only set it on failure.
    std::string err = "stale";
    ASSERT_TRUE(ConvertImage(bgr, ImageFormatRgb24, rgb, &err));
    EXPECT_TRUE(err.empty());
    // Red is byte 0 in Rgb24 and byte 2 in Bgr24.
    EXPECT_EQ(rgb.Row(2)[0], bgr.Row(2)[2]);
    ASSERT_TRUE(ConvertImage(rgb, ImageFormatBgr24, back));
    EXPECT_TRUE(SamePixels(bgr, back));
    ASSERT_TRUE(ConvertImage(Pattern(9, 3, ImageFormatGray8), ImageFormatBgr24, expanded));
    for (uint64_t y = 0; y < 3; ++y)
        for (uint64_t x = 0; x < 9; ++x) {
            // A gray value is written to all three channels, so the bytes of a pixel must agree.
            EXPECT_EQ(expanded.Row(y)[3 * x], expanded.Row(y)[3 * x + 1]);
            EXPECT_EQ(expanded.Row(y)[3 * x], expanded.Row(y)[3 * x + 2]);
        }
    // Same format: a copy with its own buffer.
    ASSERT_TRUE(ConvertImage(bgr, ImageFormatBgr24, gray));
    // Different pointers rule out a shared buffer, through which a change to one image would show
    // in the other.
    EXPECT_NE(gray.data, bgr.data);
    EXPECT_TRUE(SamePixels(gray, bgr));
}

TEST(ImageHelpers, ConvertRefusals) {
    struct Case {
        int32_t srcFormat;
        bool empty;
        int32_t target;
        const char* message;
    };
    const Case cases[] = {
        {ImageFormatBgr24, false, 4, "unsupported image format conversion"},
        {ImageFormatBgra32, false, ImageFormatGray8, "unsupported image format conversion"},
        {ImageFormatBgr24, true, ImageFormatGray8, "empty image"},
    };
    for (const Case& c : cases) {
        // The source format of a case matters only when the source is not empty.
        Image src = c.empty ? Image() : Pattern(4, 4, c.srcFormat);
        // The output starts out holding an image, so the pointer taken from it can reveal a
        // replaced buffer after the refusal.
        Image out = Pattern(2, 2, ImageFormatGray8);
        const uint8_t* before = out.data;
        std::string err;
        EXPECT_FALSE(ConvertImage(src, c.target, out, &err));
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(out.data, before);  // output untouched on failure
        // The error pointer is optional, and a refusal without one must still return false and not
        // write through null.
        EXPECT_FALSE(ConvertImage(src, c.target, out, nullptr));
    }
}

TEST(ImageHelpers, BottomUpSourcesCopyAndConvertTopDown) {
    // Rows stored bottom-up: the pointer is the last stored row and the stride is negative.
    const Image top = Pattern(11, 4, ImageFormatBgr24);
    // A row has 11 * 3 = 33 bytes of pixels in a stride of 40, so 7 bytes of padding follow each
    // one.
    std::vector<uint8_t> storage(4 * 40);
    for (uint64_t y = 0; y < 4; ++y) std::memcpy(&storage[(3 - y) * 40], top.Row(y), 33);
    // Image row 0 lies at offset 120 and each following row 40 bytes lower, down to row 3 at
    // offset 0.
    uint8_t* first = &storage[3 * 40];
    Image alias = Image::Alias(first, -40, 11, 4, ImageFormatBgr24);
    // The copy is compared with the top-down original, so a helper that walked the storage upwards
    // would return the rows in reverse.
    EXPECT_TRUE(SamePixels(CopyImage(alias), top));
    // Alias takes a negative stride, but ImageFromBuffer refuses one and returns an empty image.
    EXPECT_TRUE(IsImageEmpty(ImageFromBuffer(first, -40, 11, 4, ImageFormatBgr24)));
    Image gray, gray2;
    ASSERT_TRUE(ConvertImage(alias, ImageFormatGray8, gray));
    ASSERT_TRUE(ConvertImage(top, ImageFormatGray8, gray2));
    EXPECT_TRUE(SamePixels(gray, gray2));
    Image resized, resized2;
    // Shrinking picks source rows by position, so the row addressing must follow the negative
    // stride here as well.
    ASSERT_TRUE(ResizeImage(alias, 5, 2, resized));
    ASSERT_TRUE(ResizeImage(top, 5, 2, resized2));
    EXPECT_TRUE(SamePixels(resized, resized2));
}

TEST(ImageHelpers, ResizeNearestAndRefusals) {
    Image src(2, 2, ImageFormatGray8);
    src.Row(0)[0] = 1, src.Row(0)[1] = 2, src.Row(1)[0] = 3, src.Row(1)[1] = 4;
    Image out;
    ASSERT_TRUE(ResizeImage(src, 4, 4, out));
    // Doubling each side repeats each source pixel in a 2 x 2 block: output columns 0 and 1 come
    // from source column 0, columns 2 and 3 from column 1.
    const uint8_t want[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.Row(y)[x], want[y][x]);
    const Image p = Pattern(7, 3, ImageFormatRgb24);
    // With an unchanged size the pixels are copied as they are. The output still holds a 4 x 4
    // Gray8 image from above, so its size and format must be replaced.
    ASSERT_TRUE(ResizeImage(p, 7, 3, out));
    EXPECT_TRUE(SamePixels(p, out));
    std::string err;
    EXPECT_FALSE(ResizeImage(p, 0, 10, out, &err));
    EXPECT_EQ(err, "invalid resize dimensions");
    EXPECT_FALSE(ResizeImage(Image(), 3, 3, out, &err));
    EXPECT_EQ(err, "empty image");
    EXPECT_FALSE(ResizeImage(Pattern(3, 3, ImageFormatBgra32), 2, 2, out, &err));
    EXPECT_EQ(err, "unsupported image format");
}

TEST(ImageHelpers, FilledImagesAndBufferChecks) {
    const Image bgr = MakeFilledImage(3, 2, ImageFormatBgr24, 10, 20, 30);
    ASSERT_FALSE(IsImageEmpty(bgr));
    // Byte 6 starts the third pixel, since 2 * 3 = 6, and byte 8 is its last channel.
    EXPECT_EQ(bgr.Row(1)[6], 10);  // c0 is blue in Bgr24
    EXPECT_EQ(bgr.Row(1)[8], 30);
    // Rows are padded until the stride is a multiple of the alignment. The cast keeps the division
    // signed, as the stride is.
    EXPECT_EQ(bgr.stride % int64_t(ImageAlignment()), 0);
    EXPECT_TRUE(IsImageEmpty(MakeFilledImage(0, 2, ImageFormatGray8, 1, 1, 1)));
    EXPECT_TRUE(IsImageEmpty(MakeFilledImage(2, 2, 4, 1, 1, 1)));
    // One Bgr24 pixel needs 3 bytes, so a stride of 2 is too short and 3 is just enough.
    EXPECT_FALSE(IsValidImageBuffer(2, 1, 1, ImageFormatBgr24));
    EXPECT_TRUE(IsValidImageBuffer(3, 1, 1, ImageFormatBgr24));
    // Three times 2^63 - 1 wraps to 2^63 - 3 in 64 bits, so the overflow must be detected before
    // the product is compared with anything.
    EXPECT_FALSE(IsValidImageBuffer(UINT64_MAX, UINT64_MAX / 2, 1, ImageFormatBgr24));  // row length overflows
    EXPECT_TRUE(IsImageEmpty(ImageFromBuffer(bgr.data, 2, 1, 1, ImageFormatBgr24)));
    // The stride of 9 fits 3 pixels exactly, so the null pointer is the only reason for refusal.
    EXPECT_TRUE(IsImageEmpty(ImageFromBuffer(nullptr, 9, 3, 1, ImageFormatBgr24)));
}

TEST(ImageHelpers, FileTypeFromPath) {
    // Upper and lower case extensions count the same. The result is 0 for an extension that is not
    // recognised, for a missing or empty one, and for a dot that belongs to a folder name.
    const std::pair<const char*, int32_t> cases[] = {
        {"a.png", 5}, {"a.PNG", 5}, {"x/y.jpg", 6}, {"y.JpEg", 6},     {"z.pgm", 2},     {"z.ppm", 4},
        {"z.bmp", 7}, {"z.tif", 0}, {"noext", 0},   {"dir.d/file", 0}, {"trailing.", 0},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(ImageFileTypeFromPath(path), type) << path;
}

TEST_F(ImageFiles, SaveChoosesTheFileTypeFromTheName) {
    const Image gray = Pattern(6, 4, ImageFormatGray8);
    const Image bgr = Pattern(6, 4, ImageFormatBgr24);
    struct Case {
        const char* name;
        const Image* image;
        std::string magic;
    };
    // The first bytes of the file show which encoder ran. An unrecognised extension such as tif
    // falls back to P5 for gray and P6 for colour.
    const Case cases[] = {
        {"a.PNG", &gray, "\x89PNG"}, {"b.tif", &gray, "P5"}, {"c.tif", &bgr, "P6"},
        {"d.bmp", &gray, "BM"},      {"e.bmp", &bgr, "BM"},  {"f.jpg", &bgr, "\xFF\xD8\xFF"},
    };
    for (const Case& c : cases) {
        std::string err = "stale";
        // The type argument 0 leaves the choice to the file name.
        ASSERT_TRUE(SaveImageFile(Path(c.name), *c.image, 0, 7, &err)) << c.name;
        EXPECT_TRUE(err.empty());
        const auto bytes = FileBytes(dir / c.name);
        // Must hold before the string below is built, because a shorter file would send the
        // iterator past the end.
        ASSERT_GE(bytes.size(), c.magic.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + long(c.magic.size())), c.magic) << c.name;
    }
    // Lossless files load back to the same pixels.
    Image back;
    // This file has P6 content under a tif name, so the loader must recognise it by its bytes.
    ASSERT_TRUE(LoadImageFile(Path("c.tif"), 0, back));
    EXPECT_TRUE(SamePixels(back, bgr));
    ASSERT_TRUE(LoadImageFile(Path("d.bmp"), ImageFormatGray8, back));
    EXPECT_TRUE(SamePixels(back, gray));
}

TEST_F(ImageFiles, SaveRefusals) {
    std::string err;
    const Image g = Pattern(2, 2, ImageFormatGray8);
    EXPECT_FALSE(SaveImageFile("", g, 0, 7, &err));
    EXPECT_EQ(err, "empty image path");
    EXPECT_FALSE(SaveImageFile(Path("x.png"), Image(), 0, 7, &err));
    EXPECT_EQ(err, "empty image");
    EXPECT_FALSE(SaveImageFile(Path("x.png"), Pattern(2, 2, ImageFormatBgra32), 0, 7, &err));
    EXPECT_EQ(err, "unsupported image format");
    // Saving does not create missing folders; the failed write is reported as an error.
    EXPECT_FALSE(SaveImageFile(Path("missing/dir/x.png"), g, 0, 7, &err));
    EXPECT_EQ(err, "image save failed");
}

TEST_F(ImageFiles, LoadOutcomes) {
    Image out = Pattern(3, 3, ImageFormatGray8);
    std::string err;
    EXPECT_FALSE(LoadImageFile(Path("missing.png"), 0, out, &err));
    EXPECT_EQ(err, "image load failed");
    // A failed load empties the output, unlike a refused ConvertImage, which leaves it as it was.
    EXPECT_TRUE(IsImageEmpty(out));
    // A folder is a file that cannot be read, not an exception.
    EXPECT_FALSE(LoadImageFile(dir.string(), 0, out, &err));
    EXPECT_EQ(err, "image load failed");
    EXPECT_FALSE(LoadImageFile("", 0, out, &err));
    EXPECT_EQ(err, "empty image path");
    // No such file exists in this folder, yet the message is about the format, so the requested
    // format is checked before the file is read.
    EXPECT_FALSE(LoadImageFile(Path("a.png"), 4, out, &err));
    EXPECT_EQ(err, "unsupported requested image format");
    // A PNG with alpha: refused in its own format, accepted as Bgr24.
    Image bgra(4, 2, ImageFormatBgra32);
    // All four channels become 200, alpha included, so the pixels are partly transparent. The
    // length is given in strides and covers row padding too.
    std::memset(bgra.data, 200, size_t(bgra.stride) * 2);
    const auto png = EncodeImage(bgra.data, bgra.stride, 4, 2, ImageFormatBgra32, ImageFilePng, 7);
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(dir / "alpha.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), long(png.size()));
    EXPECT_FALSE(LoadImageFile(Path("alpha.png"), 0, out, &err));
    EXPECT_EQ(err, "unsupported loaded image format");
    ASSERT_TRUE(LoadImageFile(Path("alpha.png"), ImageFormatBgr24, out, &err));
    // The message from the refusal just above must have been cleared.
    EXPECT_TRUE(err.empty());
    EXPECT_EQ(out.format, ImageFormatBgr24);
    EXPECT_EQ(out.width, 4u);
    // Not an image at all.
    std::ofstream(dir / "junk.png") << "definitely not a picture";
    EXPECT_FALSE(LoadImageFile(Path("junk.png"), 0, out, &err));
    EXPECT_EQ(err, "image load failed");
}

TEST(ImageHelpers, MaskCircle) {
    Image m = MakeFilledImage(9, 7, ImageFormatGray8, 0, 0, 0);
    // A radius of 0 still paints the centre pixel.
    ASSERT_TRUE(PaintMaskCircle(m, 4, 3, 0, 255));
    int lit = 0;
    for (uint64_t y = 0; y < 7; ++y)
        for (uint64_t x = 0; x < 9; ++x) lit += m.Row(y)[x] == 255;
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(m.Row(3)[4], 255);
    // Radius 2: rows +-2 get half-width 0, rows +-1 get 1, the centre row 2.
    Image c = MakeFilledImage(9, 7, ImageFormatGray8, 0, 0, 0);
    // The half-width of a row is the whole part of sqrt(r * r - dy * dy): for dy = 1 that is
    // sqrt(3), so 1, and for dy = 2 it is 0.
    ASSERT_TRUE(PaintMaskCircle(c, 4, 3, 2, 7));
    const char* want[7] = {"000000000", "000070000", "000777000", "007777700", "000777000", "000070000", "000000000"};
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) EXPECT_EQ(c.Row(y)[x], want[y][x] - '0') << x << "," << y;
    // Clipped at the edges, centre outside, and a radius whose square exceeds 32 bits.
    Image e = MakeFilledImage(5, 5, ImageFormatGray8, 0, 0, 0);
    // Centre -1 with radius 2 reaches from column -3 to column 1, so only columns 0 and 1 of the
    // middle row are inside the image.
    EXPECT_TRUE(PaintMaskCircle(e, -1, 2, 2, 9));
    EXPECT_EQ(e.Row(2)[0], 9);
    EXPECT_EQ(e.Row(2)[1], 9);
    EXPECT_EQ(e.Row(2)[2], 0);
    // The square is 10,000,000,000, above the 32-bit limit of about 4.29 billion. The circle
    // covers the whole image, so each 9 from before is overwritten too.
    EXPECT_TRUE(PaintMaskCircle(e, 2, 2, 100000, 1));
    for (uint64_t y = 0; y < 5; ++y)
        for (uint64_t x = 0; x < 5; ++x) EXPECT_EQ(e.Row(y)[x], 1);
    EXPECT_FALSE(PaintMaskCircle(e, 2, 2, -1, 1));
    Image bgr = MakeFilledImage(3, 3, ImageFormatBgr24, 0, 0, 0);
    EXPECT_FALSE(PaintMaskCircle(bgr, 1, 1, 1, 1));
}

TEST(ImageHelpers, OverlayTintsMaskedOutPixels) {
    Image ref = MakeFilledImage(3, 2, ImageFormatRgb24, 100, 100, 100);
    Image mask = MakeFilledImage(3, 2, ImageFormatGray8, 0, 0, 0);
    mask.Row(1)[2] = 255;
    Image out;
    // Masked-out pixels are blended with pure red: 100 * 0.5 + 255 * 0.5 = 177.5, rounded to 178,
    // and 100 * 0.5 = 50 for green and blue.
    ASSERT_TRUE(OverlayMask(ref, mask, 0.5f, out));
    EXPECT_EQ(out.Row(0)[0], 178);
    EXPECT_EQ(out.Row(0)[1], 50);
    EXPECT_EQ(out.Row(0)[2], 50);
    EXPECT_EQ(out.Row(1)[6], 100);  // under a non-zero mask byte: unchanged
    // An opacity above 1 must end at plain red, with no channel wrapping round.
    ASSERT_TRUE(OverlayMask(ref, mask, 2.0f, out));
    EXPECT_EQ(out.Row(0)[0], 255);
    EXPECT_EQ(out.Row(0)[1], 0);
    std::string err;
    EXPECT_FALSE(OverlayMask(Image(), mask, 0.5f, out, &err));
    EXPECT_EQ(err, "empty reference image");
    EXPECT_FALSE(OverlayMask(ref, Image(), 0.5f, out, &err));
    EXPECT_EQ(err, "empty mask image");
    // A Gray8 image as reference is neither empty nor of the wrong size, so only the format check
    // can refuse it.
    EXPECT_FALSE(OverlayMask(mask, mask, 0.5f, out, &err));
    EXPECT_EQ(err, "mask overlay expects Rgb24 reference and Gray8 mask");
    EXPECT_FALSE(OverlayMask(ref, MakeFilledImage(2, 2, ImageFormatGray8, 0, 0, 0), 0.5f, out, &err));
    EXPECT_EQ(err, "mask size does not match reference size");
}

// The overlay skips unmasked runs eight pixels at a time and refills an
// output of the right size: every pixel must still match the plain rule.
TEST(ImageHelpers, OverlayMatchesThePixelRuleAtEveryPosition) {
    // Widths 1 and 7 are shorter than a block of eight, 8 and 64 are whole blocks, and 9 and 23
    // leave tails of 1 and 7 pixels.
    for (int width : {1, 7, 8, 9, 23, 64}) {
        Image ref(width, 3, ImageFormatRgb24);
        Image mask(width, 3, ImageFormatGray8);
        for (uint64_t y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) ref.Row(y)[3 * x + c] = static_cast<uint8_t>(x * 37 + y * 11 + c * 5);
                // Zero mask bytes fall at x = 0, 5, 10 in row 0, at 1, 6, 11 in row 1 and at 2, 7,
                // 12 in row 2, so tinted pixels take changing positions within a block. The other
                // bytes vary because any non-zero value must count as kept.
                mask.Row(y)[x] = (x * 7 + y * 3) % 5 == 0 ? 0 : static_cast<uint8_t>(1 + x % 200);
            }
        }
        Image reused = MakeFilledImage(width, 3, ImageFormatRgb24, 9, 9, 9);
        // Remembered to show that an output of the right size and format keeps its buffer.
        const uint8_t* reusedPixels = reused.data;
        Image fresh;
        ASSERT_TRUE(OverlayMask(ref, mask, 0.4f, reused));
        ASSERT_TRUE(OverlayMask(ref, mask, 0.4f, fresh));
        EXPECT_EQ(reused.data, reusedPixels) << "refilled in place";
        for (uint64_t y = 0; y < 3; ++y) {
            for (int x = 0; x < width; ++x) {
                for (int c = 0; c < 3; ++c) {
                    const float v = ref.Row(y)[3 * x + c];
                    // At x = 1, y = 1 the red value is 37 + 11 = 48, which gives 28.8 + 102 =
                    // 130.8 and rounds to 131.
                    const float tinted = v * 0.6f + (c == 0 ? 255.0f * 0.4f : 0.0f);
                    const uint8_t expected = mask.Row(y)[x] == 0
                                                 ? static_cast<uint8_t>(std::clamp(tinted, 0.0f, 255.0f) + 0.5f)
                                                 : ref.Row(y)[3 * x + c];
                    ASSERT_EQ(fresh.Row(y)[3 * x + c], expected) << width << " " << x << "," << y << " " << c;
                    ASSERT_EQ(reused.Row(y)[3 * x + c], expected) << width << " " << x << "," << y << " " << c;
                }
            }
        }
    }
}

TEST(ImageHelpers, InvertMoveAndAccessors) {
    Image m = MakeFilledImage(3, 1, ImageFormatGray8, 5, 0, 0);
    ASSERT_TRUE(InvertMask(m));
    // Inversion is 255 - v, so 5 becomes 250.
    EXPECT_EQ(m.Row(0)[2], 250);
    Image bgr = MakeFilledImage(3, 1, ImageFormatBgr24, 5, 0, 0);
    EXPECT_FALSE(InvertMask(bgr));
    EXPECT_EQ(ImageWidth(bgr), 3);
    EXPECT_EQ(ImageHeight(bgr), 1);
    EXPECT_EQ(ImageFormat(bgr), ImageFormatBgr24);
    uint8_t* px = m.data;
    // Moving an image onto itself must not release or clear its buffer.
    MoveImage(m, m);
    EXPECT_EQ(m.data, px);
    Image dst = MakeFilledImage(2, 2, ImageFormatGray8, 1, 1, 1);
    MoveImage(dst, m);
    // The buffer itself changes hands, with no copy of the pixels, and the source is left empty
    // with its width and format reset to zero.
    EXPECT_EQ(dst.data, px);
    EXPECT_TRUE(IsImageEmpty(m));
    EXPECT_EQ(m.width, 0u);
    EXPECT_EQ(m.format, 0);
}
