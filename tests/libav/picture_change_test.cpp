// The change measure that tells damage still flickering after a damaged
// picture from a meteor: a share of 16 x 16 blocks, so a thin streak counts
// for a few blocks at any picture size while blotches over the picture count
// for many.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugins/cam_avstream/damage_gate.h"
#include "plugins/cam_avstream/picture_change.h"

namespace {

struct Picture {
    int32_t width, height, bpp;
    std::vector<uint8_t> pixels;
    Picture(int32_t w, int32_t h, int32_t b) : width(w), height(h), bpp(b), pixels(size_t(w) * h * b, 20) {}
    void Fill(int32_t x0, int32_t y0, int32_t w, int32_t h, uint8_t v) {
        for (int32_t y = y0; y < y0 + h && y < height; ++y)
            for (int32_t x = x0; x < x0 + w && x < width; ++x)
                for (int32_t c = 0; c < bpp; ++c) pixels[(size_t(y) * width + x) * bpp + c] = v;
    }
    double MeasuredBy(PictureChange& change) const {
        return change.Measure(pixels.data(), width * bpp, width, height, bpp);
    }
};

TEST(PictureChange, CountsBlocksWhereTheSamplesMoved) {
    for (int32_t bpp : {1, 3}) {
        PictureChange change;
        Picture sky(480, 272, bpp);  // 30 x 17 blocks
        const double blocks = 30 * 17;
        EXPECT_EQ(sky.MeasuredBy(change), 0) << "nothing to compare the first picture with";
        EXPECT_EQ(sky.MeasuredBy(change), 0);
        // A meteor's streak, 3 pixels wide and 40 long, lit on the sky.
        Picture meteor = sky;
        meteor.Fill(100, 100, 40, 3, 200);
        const double streak = meteor.MeasuredBy(change);
        EXPECT_GT(streak, 0) << bpp;
        EXPECT_LE(streak * blocks, 3.0) << bpp;
        EXPECT_LT(streak, DamageGate::kUnsettledShare) << "a meteor on a small picture reads as settled";
        // Blotches of a damaged decode over a sixth of the picture.
        Picture damage = sky;
        for (int32_t b = 0; b < 85; ++b) damage.Fill((b * 7 % 30) * 16, (b * 5 % 17) * 16, 16, 16, 150);
        sky.MeasuredBy(change);
        EXPECT_GT(damage.MeasuredBy(change), 0.1) << bpp;
        // Noise below the level counts for nothing.
        Picture faint = sky;
        faint.Fill(0, 0, 480, 272, 40);
        sky.MeasuredBy(change);
        EXPECT_EQ(faint.MeasuredBy(change), 0) << bpp;
    }
}

TEST(PictureChange, StartsAfreshAfterForgetOrANewSize) {
    PictureChange change;
    Picture a(64, 48, 1), b(64, 48, 1);
    b.Fill(0, 0, 64, 48, 200);
    a.MeasuredBy(change);
    EXPECT_EQ(b.MeasuredBy(change), 1.0);
    change.Forget();
    EXPECT_EQ(a.MeasuredBy(change), 0);
    Picture wide(96, 48, 1);
    wide.Fill(0, 0, 96, 48, 200);
    EXPECT_EQ(wide.MeasuredBy(change), 0) << "another size is not compared with the last";
    // Sizes that are no multiple of a block still cover every edge block.
    Picture odd(50, 30, 3), lit(50, 30, 3);
    lit.Fill(0, 0, 50, 30, 250);
    odd.MeasuredBy(change);
    EXPECT_EQ(lit.MeasuredBy(change), 1.0);
}

}  // namespace
