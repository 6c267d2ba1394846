// The network input: where the square crop lands, how it is scaled and
// padded, and how boxes come back into the image.
#include <gtest/gtest.h>

#include <cstring>

#include "plugins/host/classifier.h"

namespace {

// Each byte is (3x + 5y + 60c) mod 256, so neighbouring pixels differ by 3 or 5 and channels by
// 60; a crop one pixel off or a swapped channel changes the value. Pixel (99,79), channel 0: 297 +
// 395 = 692, stored as 180.
Image Pattern(uint64_t w, uint64_t h, int32_t format) {
    Image img(w, h, format);
    const size_t bpp = BytesPerPixel(format);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            for (size_t c = 0; c < bpp; ++c)
                img.Row(y)[x * bpp + c] = static_cast<uint8_t>((x * 3 + y * 5 + c * 60) & 0xFF);
    return img;
}

const uint8_t* Px(const Image& img, uint64_t x, uint64_t y) {
    return img.Row(y) + x * BytesPerPixel(img.format);
}

// Stops at the first byte that differs. For a BGR image the value has to fill all three channels.
bool RowIs(const Image& img, uint64_t y, uint8_t v) {
    for (size_t i = 0; i < img.RowBytes(); ++i)
        if (img.Row(y)[i] != v) return false;
    return true;
}

TEST(Letterbox, SmallImageExample) {
    Image src = Pattern(100, 80, ImageFormatBgr24);
    Image crop, net;
    // The 10-pixel region is raised to a side of 128, more than the image has either way, so the
    // whole image becomes the crop. The scale is the smaller of 128/100 and 128/80, which is 1.28;
    // 80 * 1.28 = 102.4 gives 102 rows, and (128 - 102) / 2 = 13 is the top padding.
    LetterboxInfo info = MakeNetworkInput(src, 40, 30, 50, 40, 128, crop, net);
    EXPECT_EQ(crop.width, 100u);
    EXPECT_EQ(crop.height, 80u);
    EXPECT_FLOAT_EQ(info.scale, 1.28f);
    EXPECT_EQ(info.pad_x, 0);
    EXPECT_EQ(info.pad_y, 13);
    EXPECT_EQ(info.crop_left, 0);
    EXPECT_EQ(info.crop_top, 0);
    EXPECT_EQ(info.crop_right, 100);
    EXPECT_EQ(info.crop_bottom, 80);
    ASSERT_EQ(net.width, 128u);
    ASSERT_EQ(net.height, 128u);
    EXPECT_EQ(net.format, ImageFormatBgr24);
    // 102 scaled rows start at 13: 13 padding rows above, 13 below.
    for (uint64_t y = 0; y < 13; ++y) EXPECT_TRUE(RowIs(net, y, 114)) << y;
    for (uint64_t y = 115; y < 128; ++y) EXPECT_TRUE(RowIs(net, y, 114)) << y;
    // Rows 13 and 114 are the first and last picture rows, so the padding must end exactly there
    // and not one row late.
    EXPECT_FALSE(RowIs(net, 13, 114));
    EXPECT_FALSE(RowIs(net, 114, 114));
    // Edges repeat, so the scaled corners are the source corners.
    EXPECT_EQ(std::memcmp(Px(net, 0, 13), Px(src, 0, 0), 3), 0);
    EXPECT_EQ(std::memcmp(Px(net, 127, 114), Px(src, 99, 79), 3), 0);
}

TEST(Letterbox, CropPlacement) {
    struct Case {
        const char* name;
        uint64_t w, h;
        int64_t l, t, r, b;
        ImageRect expected;
    };
    // The side is the largest of 128 and the region's width and height. The square is centred on
    // the region, moved back inside the image, and cut only where the image is smaller. In
    // bottom_right_corner the centre (635,475) less 64 starts at (571,411) and would end at
    // (699,539), so the start moves to (512,352). In wide_region a side of 400 around (200,205)
    // gives rows 5 to 405. An inverted region adds no size: 250 - 64 = 186.
    const Case cases[] = {
        {"centred", 640, 480, 100, 100, 110, 110, {41, 41, 169, 169}},
        {"top_left_corner", 640, 480, 0, 0, 10, 10, {0, 0, 128, 128}},
        {"bottom_right_corner", 640, 480, 630, 470, 640, 480, {512, 352, 640, 480}},
        {"region_beyond_image", 640, 480, -50, -50, 700, 500, {0, 0, 640, 480}},
        {"wide_region", 640, 480, 0, 200, 400, 210, {0, 5, 400, 405}},
        {"inverted_region", 640, 480, 300, 300, 200, 200, {186, 186, 314, 314}},
        {"image_narrower_than_side", 60, 480, 10, 100, 20, 110, {0, 41, 60, 169}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image src = Pattern(c.w, c.h, ImageFormatGray8);
        Image crop, net;
        LetterboxInfo info = MakeNetworkInput(src, c.l, c.t, c.r, c.b, 128, crop, net);
        EXPECT_EQ((ImageRect{info.crop_left, info.crop_top, info.crop_right, info.crop_bottom}), c.expected);
        EXPECT_EQ(crop.width, static_cast<uint64_t>(c.expected.right - c.expected.left));
        EXPECT_EQ(crop.height, static_cast<uint64_t>(c.expected.bottom - c.expected.top));
        EXPECT_EQ(crop.format, ImageFormatGray8);  // the crop keeps the source's format
        // Checks the pixels as well as the reported rectangle: the crop has to start at the source
        // pixel the rectangle names.
        EXPECT_EQ(*Px(crop, 0, 0),
                  *Px(src, static_cast<uint64_t>(c.expected.left), static_cast<uint64_t>(c.expected.top)));
        EXPECT_EQ(net.width, 128u);
    }
}

TEST(Letterbox, SourceFormatsBecomeBgr) {
    // An unscaled crop (image exactly net_size) shows the conversion pixel for pixel.
    struct Case {
        int32_t format;
        int order[3];  // source channel that lands in B, G, R
    };
    const Case cases[] = {{ImageFormatBgr24, {0, 1, 2}},
                          {ImageFormatRgb24, {2, 1, 0}},
                          {ImageFormatBgra32, {0, 1, 2}},
                          {ImageFormatGray8, {0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Image src = Pattern(32, 32, c.format);
        Image crop, net;
        // Region, image and network side are all 32, so nothing is scaled or padded and pixel
        // (x,y) of the output comes from pixel (x,y) of the source.
        MakeNetworkInput(src, 0, 0, 32, 32, 32, crop, net);
        ASSERT_FALSE(net.Empty());
        for (uint64_t y : {0u, 7u, 31u})
            for (uint64_t x : {0u, 13u, 31u})
                for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(Px(net, x, y)[ch], Px(src, x, y)[c.order[ch]]);
    }
}

TEST(Letterbox, NothingToMakeEmptiesBothOutputs) {
    // Both outputs start out filled, so the test shows that an empty source clears old contents.
    Image crop = Pattern(4, 4, ImageFormatGray8);
    Image net = Pattern(4, 4, ImageFormatGray8);
    Image none;
    LetterboxInfo info = MakeNetworkInput(none, 0, 0, 10, 10, 128, crop, net);
    EXPECT_TRUE(crop.Empty());
    EXPECT_TRUE(net.Empty());
    EXPECT_FLOAT_EQ(info.scale, 1.0f);
}

TEST(Letterbox, BoxesMapIntoCropAndImage) {
    LetterboxInfo small{0, 0, 100, 80, 1.28f, 0, 13};
    LetterboxInfo inner{41, 41, 169, 169, 1.0f, 0, 0};
    struct Case {
        const char* name;
        LetterboxInfo info;
        ClassifierDetection in;
        ImageRect expected;
    };
    // A box loses the padding, is divided by the scale, is held inside the crop and then shifted
    // by the crop's corner. For "inside": 64 / 1.28 = 50, (77 - 13) / 1.28 = 50, 128 / 1.28 = 100
    // held to 99, and (90 - 13) / 1.28 = 60.2 cut to 60. In offset_crop 128 is held to 127, plus
    // 41 gives 168. A scale of 0 leaves the box as it was, even outside the image.
    const Case cases[] = {
        {"beyond_crop", small, {0, 0.9f, -50, 0, 500, 200}, {0, 0, 99, 79}},
        {"inside", small, {0, 0.9f, 64, 77, 128, 90}, {50, 50, 99, 60}},
        {"offset_crop", inner, {0, 0.9f, 0, 0, 128, 128}, {41, 41, 168, 168}},
        {"no_scale", {0, 0, 100, 80, 0.0f, 0, 0}, {0, 0.9f, -5, -5, 500, 500}, {-5, -5, 500, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClassifierDetection d = c.in;
        MapDetectionToImage(d, c.info, 640, 480);
        EXPECT_EQ((ImageRect{d.left, d.top, d.right, d.bottom}), c.expected);
    }
}

TEST(ShareImageCopy, DeepCopyWithItsOwnStride) {
    Image src = Pattern(10, 6, ImageFormatBgr24);
    // The view starts one row down and one pixel (3 bytes) in, and keeps the source's stride, so
    // its rows are not contiguous.
    Image view = Image::Alias(src.Row(1) + 3, src.stride, 5, 4, ImageFormatBgr24);
    Image copy = ShareImageCopy(view);
    ASSERT_EQ(copy.width, 5u);
    ASSERT_EQ(copy.height, 4u);
    EXPECT_TRUE(copy.owner);
    EXPECT_EQ(copy.stride % static_cast<int64_t>(ImageAlignment()), 0);
    for (uint64_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(copy.Row(y), view.Row(y), 15), 0);
    // This byte is the view's first one. Flipping it changes the view, and the copy must keep the
    // old value.
    src.Row(1)[3] ^= 0xFF;
    EXPECT_NE(copy.Row(0)[0], view.Row(0)[0]);
    EXPECT_TRUE(ShareImageCopy(Image()).Empty());
}

}  // namespace
