/*
 * Encodes small generated images to each file type, decodes them again and compares pixels, sizes
 * or formats, then feeds both directions bad input. The helpers build on one another: RandomImage
 * makes the pixels, and Decode and FromText hand bytes to DecodeImage, where a requested format of
 * 0 means the file's own format. Failure has one shape on each side: an empty vector from the
 * encoders, and an image with null data from the decoder. Later tests cover header-only reads, the
 * row-wise PNG encoder and encoding from several threads at once.
 */
#include "imaging/codec.h"
#include "imaging/convert.h"
#include "imaging/png_rows.h"
#include "tests/imaging/test_pattern.h"
#include "tests/support/same_pixels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Copies row by row, RowBytes at a time, so the stride of the image and that of the plane need not
// agree, and padding after a row is left alone.
Image RandomImage(uint64_t w, uint64_t h, int32_t format, uint32_t seed) {
    Image img(w, h, format);
    TestPlane p(img.RowBytes(), h, 0, 0, seed);
    for (uint64_t y = 0; y < h; ++y) std::memcpy(img.Row(y), p.Row(y), img.RowBytes());
    return img;
}

Image Decode(const std::vector<uint8_t>& bytes, int32_t requested) {
    return DecodeImage(bytes.data(), bytes.size(), requested);
}

// Passes the string's full size, so samples that are zero bytes reach the decoder instead of
// ending the text.
Image FromText(const std::string& text, int32_t requested) {
    return DecodeImage(reinterpret_cast<const uint8_t*>(text.data()), text.size(), requested);
}

}  // namespace

TEST(Codec, LosslessRoundTripsKeepEveryByte) {
    struct Case {
        int32_t format;
        int32_t fileType;
    };
    // Only lossless pairs belong here, since the comparison is exact. ImageFileAuto is listed for
    // gray and colour, so whatever type it picks must be lossless for both. The widths 1, 7 and 33
    // give 24-bit rows of 3, 21 and 99 bytes, none a multiple of four, so BMP row padding is
    // exercised each time.
    const Case cases[] = {
        {ImageFormatGray8, ImageFilePgmText},   {ImageFormatGray8, ImageFilePgmBinary},
        {ImageFormatGray8, ImageFilePng},       {ImageFormatGray8, ImageFileAuto},
        {ImageFormatBgr24, ImageFilePpmText},   {ImageFormatBgr24, ImageFilePpmBinary},
        {ImageFormatBgr24, ImageFilePng},       {ImageFormatBgr24, ImageFileBmp},
        {ImageFormatBgr24, ImageFileAuto},      {ImageFormatRgb24, ImageFilePng},
        {ImageFormatRgb24, ImageFilePpmBinary}, {ImageFormatRgb24, ImageFileBmp},
    };
    for (const Case& c : cases)
        for (uint64_t w : {1, 7, 33}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " type " << c.fileType << " width " << w);
            const Image src = RandomImage(w, 5, c.format, uint32_t(w + c.fileType));
            const auto bytes = EncodeImage(src.data, src.stride, src.width, src.height, src.format, c.fileType, 7);
            ASSERT_FALSE(bytes.empty());
            // Asks for the source format rather than 0: a colour file's own format comes back as
            // Bgr24, so the Rgb24 cases would otherwise return with red and blue exchanged.
            const Image back = Decode(bytes, c.format);
            EXPECT_TRUE(SamePixels(src, back));
        }
}

TEST(Codec, ColourToGrayFilesUseTheKitLumaWeights) {
    const Image src = RandomImage(19, 4, ImageFormatBgr24, 3);
    Image want(19, 4, ImageFormatGray8);
    // The expected gray comes from the kit's own conversion, and the match must be exact. A gray
    // computed by an image library with slightly different weights or rounding would fail here.
    BgrToGray(src.data, src.stride, 19, 4, want.data, want.stride);
    // A PGM of a colour image, and a gray request from a colour PNG.
    EXPECT_TRUE(
        SamePixels(Decode(EncodeImage(src.data, src.stride, 19, 4, src.format, ImageFilePgmBinary, 0), 0), want));
    EXPECT_TRUE(SamePixels(Decode(EncodeImage(src.data, src.stride, 19, 4, src.format, ImageFilePng, 7), 1), want));
}

TEST(Codec, FileOwnFormatAndAlpha) {
    // 2 x 1 RGBA PNG from stb's own writer path: own format keeps alpha as Bgra32.
    Image bgra(2, 1, ImageFormatBgra32);
    // Bytes run blue, green, red, alpha, so the first pixel has alpha 40 and the second alpha 80.
    const uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::memcpy(bgra.data, px, 8);
    const auto png = EncodeImage(bgra.data, bgra.stride, 2, 1, ImageFormatBgra32, ImageFilePng, 7);
    const Image own = Decode(png, 0);
    ASSERT_EQ(own.format, ImageFormatBgra32);
    // One row of two 4-byte pixels is 8 bytes, so the comparison never touches padding and the
    // stride does not matter.
    EXPECT_EQ(std::memcmp(own.data, px, 8), 0);
    const Image bgr = Decode(png, ImageFormatBgr24);
    ASSERT_EQ(bgr.format, ImageFormatBgr24);
    // Without alpha a pixel takes three bytes, so the second one starts at byte 3 with its blue,
    // 50, and ends at byte 5 with its red, 70. The alpha values 40 and 80 are gone.
    EXPECT_EQ(bgr.data[3], 50);
    EXPECT_EQ(bgr.data[5], 70);
    // Gray PNG stays gray; colour PNG gives Bgr24.
    const Image g = RandomImage(3, 3, ImageFormatGray8, 9);
    EXPECT_EQ(Decode(EncodeImage(g.data, g.stride, 3, 3, g.format, ImageFilePng, 7), 0).format, ImageFormatGray8);
}

TEST(Codec, JpegRoundTripIsClose) {
    // A smooth gradient survives JPEG with small error.
    Image src(64, 48, ImageFormatBgr24);
    // The largest values are 63 * 3 = 189 and 47 * 4 = 188, so no channel wraps past 255. A wrap
    // would put a sharp edge in the gradient, which JPEG reproduces badly.
    for (uint64_t y = 0; y < 48; ++y)
        for (uint64_t x = 0; x < 64; ++x) {
            src.Row(y)[3 * x] = uint8_t(x * 3);
            src.Row(y)[3 * x + 1] = uint8_t(y * 4);
            src.Row(y)[3 * x + 2] = uint8_t(128);
        }
    const auto jpg = EncodeImage(src.data, src.stride, 64, 48, src.format, ImageFileJpeg, 95);
    ASSERT_GT(jpg.size(), 100u);
    const Image back = Decode(jpg, 0);
    ASSERT_EQ(back.format, ImageFormatBgr24);
    ASSERT_EQ(back.width, 64u);
    ASSERT_EQ(back.height, 48u);
    long err = 0;
    for (uint64_t y = 0; y < 48; ++y)
        for (uint64_t x = 0; x < 64 * 3; ++x) err += std::abs(int(back.Row(y)[x]) - int(src.Row(y)[x]));
    // This is the mean absolute error per channel byte. Over 64 * 48 * 3 = 9216 bytes the summed
    // error has to stay below 27648.
    EXPECT_LT(double(err) / (64 * 48 * 3), 3.0);
    EXPECT_EQ(Decode(jpg, ImageFormatGray8).format, ImageFormatGray8);
    EXPECT_EQ(Decode(jpg, ImageFormatRgb24).format, ImageFormatRgb24);
}

TEST(Codec, PnmHeadersCommentsAndScaling) {
    // Samples are scaled from the declared maximum to 255: with a maximum of 15, the sample 15
    // becomes 255 and 5 becomes 5 * 255 / 15 = 85. Comments may stand both before and after the
    // size.
    const Image a = FromText("P2\n# a comment\n3 1\n# more\n15\n0 15 5\n", 0);
    ASSERT_EQ(a.format, ImageFormatGray8);
    EXPECT_EQ(a.data[0], 0);
    EXPECT_EQ(a.data[1], 255);
    EXPECT_EQ(a.data[2], 85);
    // The whole file may sit on one line. PNM stores red first, so 10 20 30 lands in Bgr24 memory
    // as 30, 20, 10.
    const Image b = FromText("P3 1 1 255 10 20 30", 0);
    ASSERT_EQ(b.format, ImageFormatBgr24);
    EXPECT_EQ(b.data[0], 30);
    EXPECT_EQ(b.data[2], 10);
    // A maximum above 255 makes each binary sample two bytes wide, high byte first, so the two
    // pixels need four bytes.
    std::string p5 = "P5\n2 1\n65535\n";
    // The explicit length 4 keeps the two zero bytes, which would otherwise end the literal early.
    p5 += std::string("\xFF\xFF\x00\x00", 4);
    const Image c = FromText(p5, 0);
    ASSERT_TRUE(c.data);
    EXPECT_EQ(c.data[0], 255);
    EXPECT_EQ(c.data[1], 0);
}

TEST(Codec, MalformedInputGivesNothing) {
    // The PNG and JPEG entries begin with genuine signature bytes, so looking at the first bytes
    // alone is not enough to refuse them. The PNM entries have readable headers and fail on their
    // size or sample count.
    const std::string bad[] = {
        "",
        "hello world",
        "P5\n4 4\n255\nabc",         // truncated samples
        "P2\n2 2\n255\n1 2 3",       // missing sample
        "P6\n999999 999999\n255\n",  // absurd size, refused before allocating
        "P5\n0 4\n255\n",            // zero width
        std::string("\x89PNG\r\n\x1a\n garbage", 17),
        std::string("\xFF\xD8\xFF\xE0 not really a jpeg", 23),
        "BM not a bitmap",
    };
    for (const std::string& s : bad) EXPECT_EQ(FromText(s, 0).data, nullptr) << s.substr(0, 12);
    // The file itself is valid here, so the refusal can only come from the requested format.
    EXPECT_EQ(FromText("P2 1 1 255 7", 99).data, nullptr);  // unknown requested format
}

// Each call spoils one argument and keeps the others usable, so an empty result points at that one
// check.
TEST(Codec, EncoderRefusesBadArguments) {
    const Image g = RandomImage(4, 4, ImageFormatGray8, 1);
    EXPECT_TRUE(EncodeImage(nullptr, 4, 4, 4, ImageFormatGray8, ImageFilePng, 7).empty());
    EXPECT_TRUE(EncodeImage(g.data, 2, 4, 4, ImageFormatGray8, ImageFilePng, 7).empty());  // stride below row
    EXPECT_TRUE(EncodeImage(g.data, g.stride, 4, 4, 99, ImageFilePng, 7).empty());
    EXPECT_TRUE(EncodeImage(g.data, g.stride, 4, 4, ImageFormatGray8, 42, 7).empty());
}

TEST(Codec, BottomUpRowsEncodeLikeTheirTopDownCopy) {
    const Image top = RandomImage(21, 6, ImageFormatBgr24, 77);
    // Same rows stored bottom-up: the image starts at the last stored row.
    const size_t rowBytes = top.RowBytes(), stride = rowBytes + 5;
    // A row is 21 * 3 = 63 bytes and the stride 68, so the six rows fill 408 bytes. Row 0 goes to
    // offset 340 and row 5 to offset 0.
    std::vector<uint8_t> storage(stride * 6);
    for (uint64_t y = 0; y < 6; ++y) std::memcpy(&storage[(5 - y) * stride], top.Row(y), rowBytes);
    // Starts at offset 340 and moves by -68, which visits the rows in picture order. The stride
    // must be cast to a signed type before it is negated.
    const uint8_t* first = &storage[5 * stride];
    for (int32_t type : {ImageFilePng, ImageFilePpmBinary, ImageFilePgmText, ImageFileBmp, ImageFileJpeg}) {
        const auto a = EncodeImage(top.data, top.stride, 21, 6, ImageFormatBgr24, type, 80);
        const auto b = EncodeImage(first, -ptrdiff_t(stride), 21, 6, ImageFormatBgr24, type, 80);
        ASSERT_FALSE(a.empty()) << type;
        // Comparing file bytes works even for JPEG, because both calls see the same pixels and the
        // loss is the same.
        EXPECT_EQ(a, b) << "file type " << type;
    }
}

TEST(Codec, TruncatedAndCorruptedFilesNeverReadOutOfBounds) {
    // Every prefix and a set of byte flips of valid files decode to nothing
    // or to a well-formed image; run under the address sanitizer this also
    // shows that no decoder reads past the bytes it was given.
    const Image bgr = RandomImage(9, 7, ImageFormatBgr24, 5);
    // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
    std::mt19937 rng(99);
    for (int32_t type : {ImageFilePgmText, ImageFilePgmBinary, ImageFilePpmText, ImageFilePpmBinary, ImageFilePng,
                         ImageFileJpeg, ImageFileBmp}) {
        const auto good = EncodeImage(bgr.data, bgr.stride, 9, 7, ImageFormatBgr24, type, 50);
        ASSERT_FALSE(good.empty());
        // Lengths go up one at a time to 16, then in growing steps: 16 is followed by 18, and 1600
        // by 1701. Cuts are therefore dense in the header and sparse in the pixel data.
        for (size_t len = 0; len < good.size(); len += 1 + len / 16) {
            // The prefix gets an allocation of its own size. Passing the full buffer with a
            // shorter length would let an overread land in valid memory, unseen by the sanitizer.
            std::vector<uint8_t> cut(good.begin(), good.begin() + long(len));
            const Image img = DecodeImage(cut.data(), cut.size(), 0);
            if (img.data) {
                EXPECT_GT(img.width, 0u);
                EXPECT_GE(uint64_t(img.stride), img.RowBytes());
            }
        }
        for (int k = 0; k < 60; ++k) {
            // Starts from the intact file each time, so just one byte is replaced and damage does
            // not pile up.
            std::vector<uint8_t> bad = good;
            bad[rng() % bad.size()] = uint8_t(rng());
            const Image img = DecodeImage(bad.data(), bad.size(), ImageFormatBgr24);
            if (img.data) {
                EXPECT_EQ(img.format, ImageFormatBgr24);
                // A damaged header may declare a huge size; whatever is still decoded must have at
                // most 2^30 pixels.
                EXPECT_LE(img.width * img.height, uint64_t(1) << 30);
            }
        }
    }
}

// What one pixel costs the decoder is known from the header, and a colour
// file decodes straight to one 8-bit channel close to the kit's own gray.
TEST(Codec, PixelBytesFromTheHeaderAndGrayStraightFromTheDecoder) {
    const Image colour = RandomImage(17, 9, ImageFormatBgr24, 5);
    const Image gray = RandomImage(17, 9, ImageFormatGray8, 6);
    const auto colour_png = EncodeImage(colour.data, colour.stride, 17, 9, ImageFormatBgr24, ImageFilePng, 6);
    const auto gray_png = EncodeImage(gray.data, gray.stride, 17, 9, ImageFormatGray8, ImageFilePng, 6);
    // The result is bytes per pixel: 3 for the colour file, 1 for the gray one, and 0 when the
    // header cannot be read.
    EXPECT_EQ(ReadImagePixelBytes(colour_png.data(), colour_png.size()), 3);
    EXPECT_EQ(ReadImagePixelBytes(gray_png.data(), gray_png.size()), 1);
    const std::string junk = "not an image";
    EXPECT_EQ(ReadImagePixelBytes(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), 0);

    const Image direct = DecodeGray8ByDecoder(colour_png.data(), colour_png.size());
    const Image kit = DecodeImage(colour_png.data(), colour_png.size(), ImageFormatGray8);
    ASSERT_TRUE(direct.data && kit.data);
    EXPECT_EQ(direct.format, ImageFormatGray8);
    ASSERT_EQ(direct.width, 17u);
    ASSERT_EQ(direct.height, 9u);
    for (uint64_t y = 0; y < 9; ++y)
        for (uint64_t x = 0; x < 17; ++x) EXPECT_NEAR(direct.Row(y)[x], kit.Row(y)[x], 2) << x << "," << y;
    // A gray file has no channels to weigh, so here the decoder must return the source exactly,
    // without the tolerance of 2 used for colour.
    const Image same = DecodeGray8ByDecoder(gray_png.data(), gray_png.size());
    ASSERT_TRUE(same.data);
    for (uint64_t y = 0; y < 9; ++y)
        for (uint64_t x = 0; x < 17; ++x) EXPECT_EQ(same.Row(y)[x], gray.Row(y)[x]);
}

// The size a file declares is known before any pixel is decoded.
TEST(Codec, ReadImageSizeFromTheHeaderOnly) {
    const Image src = RandomImage(33, 5, ImageFormatGray8, 3);
    // JPEG can be in this list because only the size is compared, and its loss does not change
    // that.
    for (int32_t type : {ImageFilePng, ImageFileJpeg, ImageFileBmp, ImageFilePgmBinary, ImageFilePgmText}) {
        SCOPED_TRACE(type);
        const auto bytes = EncodeImage(src.data, src.stride, src.width, src.height, src.format, type, 90);
        uint64_t w = 0, h = 0;
        ASSERT_TRUE(ReadImageSize(bytes.data(), bytes.size(), &w, &h));
        EXPECT_EQ(w, 33u);
        EXPECT_EQ(h, 5u);
    }
    // A PGM header claiming a huge image, with no pixels at all.
    const std::string huge = "P5\n32768 32768\n255\n";
    uint64_t w = 0, h = 0;
    ASSERT_TRUE(ReadImageSize(reinterpret_cast<const uint8_t*>(huge.data()), huge.size(), &w, &h));
    // The product is 2^30, so the pixels would take 1 GiB while the file has 19 bytes. Success
    // shows that the size is reported without needing the samples.
    EXPECT_EQ(w * h, 32768u * 32768u);
    const std::string junk = "not an image";
    EXPECT_FALSE(ReadImageSize(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), &w, &h));
}

TEST(Codec, PngByRowsDecodesToTheSamePixels) {
    struct Case {
        int32_t format;
        uint64_t width, height;
        bool smooth;  // a gradient, where the row filters other than none win
    };
    // 700x600 of noise deflates to more than one IDAT chunk.
    const Case cases[] = {{ImageFormatGray8, 1, 5, false},  {ImageFormatGray8, 33, 9, true},
                          {ImageFormatBgr24, 7, 5, false},  {ImageFormatBgr24, 33, 9, true},
                          {ImageFormatRgb24, 33, 9, false}, {ImageFormatBgr24, 700, 600, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " " << c.width << "x" << c.height);
        Image src = RandomImage(c.width, c.height, c.format, uint32_t(c.width));
        // Replaces the noise with values where the same channel differs by only 1 or 2 between
        // neighbouring pixels. The peak for 33x9 colour is 24 + 49 + 80 = 153, so nothing wraps.
        if (c.smooth)
            for (uint64_t y = 0; y < c.height; ++y)
                for (uint64_t i = 0; i < src.RowBytes(); ++i) src.Row(y)[i] = uint8_t(3 * y + i / 2 + (i % 3) * 40);
        // Padded rows stored bottom-up: only each row's own bytes are read.
        const size_t stride = src.RowBytes() + 3;
        // Padding is filled with 0xEE, so bytes taken from it by mistake would show up as wrong
        // pixels.
        std::vector<uint8_t> storage(stride * c.height, 0xEE);
        for (uint64_t y = 0; y < c.height; ++y)
            std::memcpy(&storage[(c.height - 1 - y) * stride], src.Row(y), src.RowBytes());
        // For 33x9 Bgr24 the row is 99 bytes and the stride 102, so encoding starts at offset 816
        // and steps back to 0.
        const auto bytes =
            EncodePngByRows(&storage[(c.height - 1) * stride], -ptrdiff_t(stride), c.width, c.height, c.format, 7);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(SamePixels(src, Decode(bytes, c.format)));
    }
    // The row encoder refuses Bgra32, although EncodeImage accepts that format for PNG.
    const Image g = RandomImage(4, 4, ImageFormatBgra32, 1);
    EXPECT_TRUE(EncodePngByRows(g.data, g.stride, 4, 4, ImageFormatBgra32, 7).empty());
    EXPECT_TRUE(EncodePngByRows(nullptr, 4, 4, 4, ImageFormatGray8, 7).empty());
}

// PNG encodes at two levels from several threads at once: each gives the
// bytes its level gives alone, so one thread's level never leaks into
// another's picture.
TEST(Codec, PngLevelsHoldWhileThreadsEncodeAtOnce) {
    // Repeats at many distances, so a longer match search finds other matches.
    Image src(96, 64, ImageFormatGray8);
    for (uint64_t y = 0; y < src.height; ++y)
        for (uint64_t x = 0; x < src.width; ++x)
            src.Row(y)[x] = static_cast<uint8_t>((x * x + 3 * y * y + (x ^ y)) % 17 * 15);
    const int levels[2] = {5, 9};
    // Reference bytes are made before any thread starts, so no other encode can influence them.
    std::vector<uint8_t> alone[2];
    for (int i = 0; i < 2; ++i)
        alone[i] = EncodeImage(src.data, src.stride, src.width, src.height, src.format, ImageFilePng, levels[i]);
    ASSERT_NE(alone[0], alone[1]) << "the levels must give different bytes for the test to tell them apart";
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    // The index t is captured by value because the loop goes on changing it while threads run. The
    // rest is shared by reference, which holds because the threads are joined before those objects
    // go away.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each thread alternates between the levels, and odd and even threads start on
                // different ones, so both levels are likely to be in use at the same moment.
                const int which = (t + round) % 2;
                const auto bytes =
                    EncodeImage(src.data, src.stride, src.width, src.height, src.format, ImageFilePng, levels[which]);
                // Threads only count mismatches in an atomic; the check itself runs on the main
                // thread after the joins.
                if (bytes != alone[which]) ++mismatches;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}
