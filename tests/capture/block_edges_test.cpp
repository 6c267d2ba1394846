// How much of a change between two pictures steps at the coding blocks'
// edges: blocks decoded from wrong data do; a meteor's streak and noise do
// not, whichever way the streak lies and wherever it falls on the grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "capture/block_edges.h"
#include "tests/capture/coded_pictures.h"

namespace {

using coded_pictures::Streak;
using coded_pictures::WrongBlocks;

constexpr int kW = 96, kH = 64;
constexpr double kBlocky = 1.5;  // the camera's limit

Image Sky(std::mt19937& rng) {
    return coded_pictures::Sky(kW, kH, rng);
}

double RatioOver(const Image& now, const Image& before, const ImageRect& r) {
    BlockEdgeSums sums;
    AddBlockEdgeSteps(now, before, r, sums);
    return BlockEdgeRatio(sums);
}

}  // namespace

TEST(BlockEdges, BlocksDecodedWrongStepAtTheGridAndStreaksAndNoiseDoNot) {
    // Blocks of `size` px from (left, top), `across` x `down` of them, read over `rect`.
    struct Case {
        const char* name;
        int left, top, across, down, size;
        ImageRect rect;
        bool blocky;
    } cases[] = {
        {"noise alone", 0, 0, 0, 0, 0, {20, 20, 60, 44}, false},
        {"two 8 px blocks on the grid", 32, 24, 2, 1, 8, {32, 24, 48, 32}, true},
        {"a 16 px block on the grid", 16, 16, 1, 1, 16, {16, 16, 32, 32}, true},
        {"four 4 px blocks inside an 8 px one", 40, 16, 2, 2, 4, {40, 16, 48, 24}, true},
        // Reduced or cropped pictures lose the grid: nothing of it is read.
        {"blocks off the grid by 2 px", 34, 26, 2, 2, 8, {34, 26, 50, 42}, false},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        const Image before = Sky(rng);
        Image now = Sky(rng);
        WrongBlocks(now, c.left, c.top, c.across, c.down, c.size, rng);
        const double ratio = RatioOver(now, before, c.rect);
        EXPECT_EQ(ratio > kBlocky, c.blocky) << c.name << ": " << ratio;
    }
}

// A meteor's streak at every heading and every place on the grid, over
// the box the detector puts round it.
TEST(BlockEdges, AStreakStepsAsMuchInsideBlocksAsOnTheirEdges) {
    for (double deg : {0.0, 15.0, 30.0, 45.0, 60.0, 90.0, 135.0})
        for (double shift = 0.0; shift < 8.0; shift += 0.5) {
            std::mt19937 rng(11);
            const Image before = Sky(rng);
            Image now = Sky(rng);
            const double x0 = 30 + shift, y0 = 20 + shift, length = 24;
            Streak(now, x0, y0, deg, length);
            const double x1 = x0 + length * std::cos(deg * M_PI / 180), y1 = y0 + length * std::sin(deg * M_PI / 180);
            const ImageRect box{int64_t(std::min(x0, x1)) - 2, int64_t(std::min(y0, y1)) - 2,
                                int64_t(std::max(x0, x1)) + 3, int64_t(std::max(y0, y1)) + 3};
            const double ratio = RatioOver(now, before, box);
            EXPECT_LT(ratio, kBlocky) << deg << " deg, " << shift << " px on";
        }
}

TEST(BlockEdges, MeasuresNothingWhereItCannotTell) {
    std::mt19937 rng(3);
    const Image before = Sky(rng);
    Image now = Sky(rng);
    WrongBlocks(now, 16, 16, 1, 1, 8, rng);
    Image other(kW / 2, kH / 2, ImageFormatGray8);
    Image colour(kW, kH, ImageFormatBgr24);
    EXPECT_EQ(RatioOver(now, before, {0, 0, 0, 0}), 0.0) << "a box of nothing at the corner";
    EXPECT_EQ(RatioOver(now, other, {16, 16, 24, 24}), 0.0) << "pictures of different sizes";
    EXPECT_EQ(RatioOver(colour, colour, {16, 16, 24, 24}), 0.0) << "not gray";
    EXPECT_GT(RatioOver(now, before, {16, 16, 24, 24}), kBlocky) << "the same block, read";
}
