#include <gtest/gtest.h>

#include <cmath>

#include <functional>

#include "records/frame_bundle.h"
#include "capture/meteor_shape.h"
#include "tests/capture/capture_support.h"

namespace {

using Simd::Motion::Detector::TrajectoryPoint;

MeteorPtr WithPath(const std::vector<std::pair<int, int>>& points, uint64_t frameW = 0, uint64_t frameH = 0) {
    auto m = MakeTestMeteor(points.front().first, points.front().second, points.back().first, points.back().second,
                            10.0, 1.0);
    for (auto [x, y] : points) {
        TrajectoryPoint p;
        p.point = {x, y};
        m->trajectory.push_back(p);
    }
    if (frameW) m->frames.push_back(MakeFrameSnapshot(frameW, frameH, ImageFormatGray8));
    return m;
}

std::vector<std::pair<int, int>> Line(int n, int dx, int dy) {
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i < n; ++i) pts.push_back({100 + i * dx, 100 + i * dy});
    return pts;
}

// Out 40 px and back, n points: path ~80 px, displacement small.
std::vector<std::pair<int, int>> OutAndBack(int n, int reach) {
    std::vector<std::pair<int, int>> pts;
    const int half = n / 2;
    for (int i = 0; i < n; ++i) {
        const int d = i <= half ? i * reach / half : (n - 1 - i) * reach / (n - 1 - half);
        pts.push_back({100 + d, 100 + (i == n - 1 ? 5 : 0)});
    }
    return pts;
}

// Straight chord of `len` px with the middle points pushed `off` px to the side.
std::vector<std::pair<int, int>> Bowed(int n, int len, int off, bool bothSides) {
    std::vector<std::pair<int, int>> pts;
    for (int i = 0; i < n; ++i) {
        int y = 0;
        if (i > 0 && i < n - 1) y = bothSides ? (i % 2 ? off : -off) : off;
        pts.push_back({100 + i * len / (n - 1), 300 + y});
    }
    return pts;
}

struct ShapeCase {
    const char* name;
    std::function<MeteorPtr()> make;
    bool rejected;
};

class ShapeFilter : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeFilter, RejectsOnlyShapesNoMeteorHas) {
    EXPECT_EQ(IsMeteorShapeRejected(*GetParam().make()), GetParam().rejected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShapeFilter,
    ::testing::Values(
        ShapeCase{"straight line", [] { return WithPath(Line(12, 10, 3)); }, false},
        ShapeCase{"seven points out and back", [] { return WithPath(OutAndBack(7, 60)); }, false},
        ShapeCase{"eight points out and back", [] { return WithPath(OutAndBack(8, 60)); }, true},
        ShapeCase{"out and back too short a path", [] { return WithPath(OutAndBack(8, 20)); }, false},
        ShapeCase{"out and back at 4K needs twice the path", [] { return WithPath(OutAndBack(8, 40), 3840, 2160); },
                  false},
        ShapeCase{"points on both sides of a 120 px chord", [] { return WithPath(Bowed(9, 120, 10, true)); }, true},
        ShapeCase{"both sides but only 7 px off", [] { return WithPath(Bowed(9, 120, 7, true)); }, false},
        ShapeCase{"both sides at 4K needs 16 px", [] { return WithPath(Bowed(9, 220, 10, true), 3840, 2160); }, false},
        ShapeCase{"bowed 20 px off a 300 px chord", [] { return WithPath(Bowed(9, 300, 20, false)); }, true},
        ShapeCase{"bowed 12 px off a 300 px chord", [] { return WithPath(Bowed(9, 300, 12, false)); }, false},
        ShapeCase{"bowed off a chord under 280 px", [] { return WithPath(Bowed(9, 270, 20, false)); }, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(ShapeScale, FollowsTheFirstSizedFrameWithinOneToFour) {
    auto none = WithPath(Line(3, 1, 0));
    EXPECT_DOUBLE_EQ(ShapeScale(*none), 1.0);
    EXPECT_DOUBLE_EQ(ShapeScale(*WithPath(Line(3, 1, 0), 3840, 2160)), 2.0);
    EXPECT_DOUBLE_EQ(ShapeScale(*WithPath(Line(3, 1, 0), 640, 480)), 1.0);
    EXPECT_DOUBLE_EQ(ShapeScale(*WithPath(Line(3, 1, 0), 20000, 20000)), 4.0);
}

TEST(TrajectoryShapeStats, MeasuresPathDisplacementAndSignedOffsets) {
    auto m = WithPath({{0, 0}, {5, 5}, {10, -5}, {20, 0}});
    const ShapeStats s = TrajectoryShapeStats(m->trajectory.data(), m->trajectory.size());
    EXPECT_EQ(s.count, 4u);
    EXPECT_DOUBLE_EQ(s.displacement, 20.0);
    EXPECT_DOUBLE_EQ(s.path, std::hypot(5, 5) + std::hypot(5, 10) + std::hypot(10, 5));
    EXPECT_DOUBLE_EQ(s.min_lateral, -100.0);  // (5,5) lies on one side of the chord
    EXPECT_DOUBLE_EQ(s.max_lateral, 100.0);   // (10,-5) on the other
    EXPECT_DOUBLE_EQ(s.winding, s.path / 20.0);
}

}  // namespace
