#include <gtest/gtest.h>

#include <cmath>

#include "capture/meteor_merge.h"
#include "tests/capture/capture_support.h"

namespace {

struct MergeCase {
    const char* name;
    MeteorPtr pending;
    MeteorPtr next;
    bool merges;
};

class MergeRule : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRule, DecidesWhetherTheNextPieceContinuesThePendingOne) {
    const MergeCase& c = GetParam();
    EXPECT_EQ(MeteorContinues(*c.pending, *c.next), c.merges) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRule,
    ::testing::Values(
        // 10.00-10.40 s, the next one at 10.70 s touching the widened box.
        MergeCase{"boxes touch within 0.5 s", MakeTestMeteor(100, 100, 140, 100, 10.0, 0.4),
                  MakeTestMeteor(146, 100, 300, 100, 10.7, 0.2), true},
        MergeCase{"gap above 1 s never merges", MakeTestMeteor(100, 100, 140, 100, 10.0, 0.4),
                  MakeTestMeteor(141, 100, 142, 100, 11.6, 0.2), false},
        MergeCase{"aligned jump of 100 px after 0.8 s", MakeTestMeteor(50, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(200, 100, 260, 100, 11.2, 0.3), true},
        MergeCase{"jump ahead but heading down", MakeTestMeteor(50, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(200, 100, 200, 160, 11.2, 0.3), false},
        MergeCase{"pending heading away from the jump", MakeTestMeteor(150, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(200, 100, 260, 100, 11.2, 0.3), false},
        MergeCase{"within 2 px whatever the direction", MakeTestMeteor(50, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(101, 101, 101, 300, 11.0, 0.3), true},
        MergeCase{"jump above 150 px", MakeTestMeteor(50, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(251, 100, 300, 100, 11.0, 0.3), false},
        MergeCase{"starts before the pending one began", MakeTestMeteor(50, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(100, 100, 120, 100, 9.5, 0.2), false},
        MergeCase{"short directions are not tested", MakeTestMeteor(99, 100, 100, 100, 10.0, 0.4),
                  MakeTestMeteor(100, 150, 101, 150, 11.0, 0.3), true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

struct RepeatCase {
    const char* name;
    MeteorPtr next;
    bool repeats;
};

// The earlier track: a blob wandering from (350,248) to (419,299) over
// 2.08-4.28 s, followed at 25 points.
MeteorPtr EarlierTrack() {
    return WithTrack(MakeTestMeteor(350, 248, 419, 299, 2.08, 2.2), 56);
}

TEST(RepeatRule, APieceInsideTheEarlierSpanAndAlongItsTrackRepeatsIt) {
    const RepeatCase cases[] = {
        {"its end followed a second time", WithTrack(MakeTestMeteor(415, 292, 420, 298, 4.08, 0.16), 5), true},
        {"its middle a little apart", WithTrack(MakeTestMeteor(380, 280, 395, 285, 3.0, 0.4), 6), true},
        {"a meteor crossing its track then", WithTrack(MakeTestMeteor(300, 200, 500, 300, 3.0, 0.3), 8), false},
        {"the same place later", WithTrack(MakeTestMeteor(415, 292, 420, 298, 4.6, 0.16), 5), false},
        {"leaving along it and beyond", WithTrack(MakeTestMeteor(415, 292, 480, 330, 4.08, 0.5), 8), false},
        {"without a trajectory", MakeTestMeteor(415, 292, 420, 298, 4.08, 0.16), false},
    };
    const MeteorPtr earlier = EarlierTrack();
    for (const RepeatCase& c : cases) EXPECT_EQ(MeteorRepeats(*earlier, *c.next), c.repeats) << c.name;
}

TEST(MergeMeteor, JoinsEndDurationTrajectoryFramesBoxAndSpeed) {
    auto p = MakeTestMeteor(100, 100, 140, 100, 10.0, 0.4);
    auto m = MakeTestMeteor(146, 100, 200, 130, 10.7, 0.3);
    p->trajectory.resize(3);
    m->trajectory.resize(2);
    p->frames.resize(2);
    m->frames.resize(4);
    p->pixelSpeed = 7.0;
    MergeMeteor(*p, *m);
    EXPECT_EQ(p->endX, 200);
    EXPECT_EQ(p->endY, 130);
    EXPECT_DOUBLE_EQ(p->duration, 1.0);  // ends where the second ends
    EXPECT_EQ(p->trajectory.size(), 5u);
    EXPECT_EQ(p->frames.size(), 6u);
    EXPECT_EQ(p->box.left, 100);
    EXPECT_EQ(p->box.top, 100);
    EXPECT_EQ(p->box.right, 201);
    EXPECT_EQ(p->box.bottom, 131);
    EXPECT_DOUBLE_EQ(p->length, std::hypot(100.0, 30.0));
    EXPECT_DOUBLE_EQ(p->speed, p->length / 1.0);
    EXPECT_DOUBLE_EQ(p->pixelSpeed, 7.0);
}

}  // namespace
