// The change measure that tells damage still flickering after a damaged
// picture from a meteor: a share of 16 x 16 blocks, so a thin streak counts
// for a few blocks at any picture size while blotches over the picture count
// for many.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "plugins/cam_avstream/damage_gate.h"
#include "plugins/cam_avstream/picture_change.h"
#include "tests/libav/test_picture.h"

namespace {

TEST(PictureChange, CountsBlocksWhereTheSamplesMoved) {
    for (int32_t bpp : {1, 3}) {
        PictureChange change;
        TestPicture sky(480, 272, bpp);  // 30 x 17 blocks
        const double blocks = 30 * 17;
        EXPECT_EQ(sky.MeasuredBy(change), 0) << "nothing to compare the first picture with";
        EXPECT_EQ(sky.MeasuredBy(change), 0);
        // A meteor's streak, 3 pixels wide and 40 long, lit on the sky.
        TestPicture meteor = sky;
        meteor.Fill(100, 100, 40, 3, 200);
        const double streak = meteor.MeasuredBy(change);
        EXPECT_GT(streak, 0) << bpp;
        EXPECT_LE(streak * blocks, 3.0) << bpp;
        EXPECT_LT(streak, DamageGate::kUnsettledShare) << "a meteor on a small picture reads as settled";
        // Blotches of a damaged decode over a sixth of the picture.
        TestPicture damage = sky;
        for (int32_t b = 0; b < 85; ++b) damage.Fill((b * 7 % 30) * 16, (b * 5 % 17) * 16, 16, 16, 150);
        sky.MeasuredBy(change);
        EXPECT_GT(damage.MeasuredBy(change), 0.1) << bpp;
        // Noise below the level counts for nothing.
        TestPicture faint = sky;
        faint.Fill(0, 0, 480, 272, 40);
        sky.MeasuredBy(change);
        EXPECT_EQ(faint.MeasuredBy(change), 0) << bpp;
    }
}

// Where damage struck: the first block row down to which more than a
// meteor's few blocks changed. A meteor above the damage does not move it up.
TEST(PictureChange, FindsTheRowWhereDamageStrikesBelowAMeteor) {
    struct Case {
        const char* what;
        bool meteor;   // a streak in block row 2
        int32_t from;  // blotches from this pixel row down, -1: none
        int32_t row;   // FirstRowBeyond
    };
    const std::vector<Case> cases = {
        {"nothing changed", false, -1, -1},     {"a meteor alone", true, -1, -1},
        {"damage from row 10", false, 160, 10}, {"a meteor above damage from row 10", true, 160, 10},
        {"damage from the top", false, 0, 0},
    };
    for (const Case& c : cases) {
        PictureChange change;
        TestPicture sky(480, 272, 1), next(480, 272, 1);
        if (c.meteor) next.Fill(100, 36, 40, 3, 200);
        if (c.from >= 0) next.Blotch(c.from, 0, 150);
        sky.MeasuredBy(change);
        next.MeasuredBy(change);
        const int32_t row = change.FirstRowBeyond(DamageGate::kUnsettledShare);
        EXPECT_EQ(row, c.row) << c.what;
        if (row > 0) {
            EXPECT_LE(change.ChangedAbove(row), DamageGate::kUnsettledShare) << c.what;
        }
    }
}

TEST(PictureChange, StartsAfreshAfterForgetOrANewSize) {
    PictureChange change;
    TestPicture a(64, 48, 1), b(64, 48, 1);
    b.Fill(0, 0, 64, 48, 200);
    a.MeasuredBy(change);
    EXPECT_EQ(b.MeasuredBy(change), 1.0);
    change.Forget();
    EXPECT_EQ(a.MeasuredBy(change), 0);
    TestPicture wide(96, 48, 1);
    wide.Fill(0, 0, 96, 48, 200);
    EXPECT_EQ(wide.MeasuredBy(change), 0) << "another size is not compared with the last";
    // Sizes that are no multiple of a block still cover every edge block.
    TestPicture odd(50, 30, 3), lit(50, 30, 3);
    lit.Fill(0, 0, 50, 30, 250);
    odd.MeasuredBy(change);
    EXPECT_EQ(lit.MeasuredBy(change), 1.0);
}

}  // namespace
