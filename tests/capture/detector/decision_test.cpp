// The meteor decision: measures of a track, the rejection tests in order,
// the compact-flicker exception, the chain test and the short-track rescue.

#include <gtest/gtest.h>

#include "capture/detector/chain_shape.h"
#include "capture/detector/frame_gaps.h"
#include "tests/capture/detector/back_half_fixture.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace back_half;

namespace {

// A confirmed object whose track runs through the given centres, 0.04 s apart.
std::shared_ptr<Object> Track(Detector& d, const std::vector<std::pair<int64_t, int64_t>>& centres, double t0 = 2.0,
                              double step = 0.04, int64_t half = 2) {
    auto o = std::make_shared<Object>();
    o->id = View(d).tracking().nextObjectId++;
    o->state = kConfirmed;
    double t = t0;
    for (auto [x, y] : centres) {
        o->trajectory.push_back(std::make_shared<MovingRegion>(4, Box(x, y, half), 0, t));
        t += step;
    }
    o->startTime = t0;
    o->lastTime = o->trajectory.back()->time;
    o->frames.push_back(std::make_shared<Simd::Motion::vtFrame>());
    return o;
}

DetectorOptions NoHold() {
    DetectorOptions o = detector_scene::PlainOptions();
    o.DurationLimit = 0;  // meteors leave the decision at once
    return o;
}

TEST(MeteorDecision, StraightFastTrackBecomesAMeteorWithItsMeasures) {
    Bench b(NoHold());
    auto o = Track(b.d, {{100, 100}, {110, 105}, {120, 110}, {130, 115}, {140, 120}});
    auto m = View(b.d).DecideMeteor(*o, "deleted");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->beginX, 100);
    EXPECT_EQ(m->beginY, 100);
    EXPECT_EQ(m->endX, 140);
    EXPECT_EQ(m->endY, 120);
    EXPECT_DOUBLE_EQ(m->eventTime, 2.0);
    EXPECT_NEAR(m->duration, 0.16, 1e-12);
    EXPECT_NEAR(m->length, std::hypot(44.0, 24.0), 1e-9);  // the box diagonal beats the 44.7 px centroid distance
    EXPECT_NEAR(m->speed, std::hypot(40.0, 20.0) / 0.16, 1e-9);
    EXPECT_EQ(m->box.left, 98);
    EXPECT_EQ(m->box.bottom, 122);
    ASSERT_EQ(m->trajectory.size(), 5u);
    EXPECT_EQ(m->trajectory[2].point.x, 120);
    EXPECT_EQ(m->trajectory[2].flag, 4);
    EXPECT_EQ(m->frames.size(), 1u);
    EXPECT_TRUE(o->frames.empty());
    EXPECT_TRUE(m->flag_a);
    EXPECT_FALSE(m->flag_b);
    EXPECT_EQ(b.Reasons("accept"), (std::vector<std::string>{"accepted"}));
}

TEST(MeteorDecision, RejectionTestsFireInOrderWithTheirReasons) {
    struct Case {
        const char* name;
        std::vector<std::pair<int64_t, int64_t>> centres;
        double pixelSpeedLimit;
        double minLength;
        int32_t reason;
        const char* word;
    };
    const std::vector<Case> cases = {
        // 20 px in 1 s: a speed equal to the limit is rejected.
        {"speed at limit", {{100, 100}, {105, 100}, {110, 100}, {115, 100}, {120, 100}}, 80, 5, kReasonSpeed, "speed"},
        {"length short", {{100, 100}, {101, 100}, {102, 100}}, -1, 10, kReasonLength, "length"},
        {"bent", {{100, 100}, {120, 130}, {140, 100}}, 20, 5, kReasonDeviation, "deviation"},
        {"backtracking",
         {{100, 100}, {130, 100}, {110, 100}, {140, 100}, {120, 100}, {150, 100}, {160, 100}},
         20,
         5,
         kReasonMonotonic,
         "monotonic"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorOptions opt = NoHold();
        opt.PixelSpeedLimit = c.pixelSpeedLimit;
        opt.MinLength = c.minLength;
        Bench b(opt);
        auto o = Track(b.d, c.centres, 2.0, 1.0 / (c.centres.size() - 1) * (c.pixelSpeedLimit == 80 ? 1.0 : 0.16));
        EXPECT_FALSE(View(b.d).DecideMeteor(*o, "deleted"));
        EXPECT_EQ(o->reason, c.reason);
        EXPECT_EQ(b.Reasons("reject"), (std::vector<std::string>{c.word}));
    }
}

TEST(MeteorDecision, LengthEqualToTheLimitPassesAndNegativeSpeedLimitIsOff) {
    DetectorOptions opt = NoHold();
    opt.PixelSpeedLimit = -1;
    Bench b(opt);
    // Zero-area boxes: the length is the 30 px centroid distance.
    auto o = Track(b.d, {{100, 100}, {110, 100}, {120, 100}, {130, 100}}, 2.0, 10.0, 0);
    DetectorOptions limit = b.d.Options();
    limit.MinLength = 30;
    b.d.SetOptions(limit);
    EXPECT_TRUE(View(b.d).DecideMeteor(*o, "finish"));
}

TEST(MeteorDecision, TrackBelowTheBottomRowIsDroppedWithoutARow) {
    Bench b(NoHold());
    auto o = Track(b.d, {{100, 880}, {110, 890}, {120, 901}});
    EXPECT_FALSE(View(b.d).DecideMeteor(*o, "deleted"));
    EXPECT_EQ(o->reason, kReasonBottomBoundary);
    EXPECT_TRUE(o->frames.empty());
    EXPECT_TRUE(b.Reasons("reject").empty());
    auto ok = Track(b.d, {{100, 880}, {110, 890}, {120, 900}});
    EXPECT_TRUE(View(b.d).DecideMeteor(*ok, "deleted"));
}

TEST(MeteorDecision, FlickerShapedTrackPassesOnlyWhenShortFastAndSmall) {
    struct Case {
        double step;
        bool accepted;
    };
    // 0.078 s in all is within max(0.55 x 0.1, 0.08); 0.09 s is not.
    for (const Case c : {Case{0.039, true}, Case{0.045, false}}) {
        DetectorOptions opt = NoHold();
        opt.TrackingRemoveTime = 0.1;
        Bench b(opt);
        // Out 12 px and nearly back: a long box, a short centroid distance.
        auto o = Track(b.d, {{100, 100}, {112, 100}, {103, 100}}, 2.0, c.step, 2);
        auto m = View(b.d).DecideMeteor(*o, "deleted");
        EXPECT_EQ(static_cast<bool>(m), c.accepted) << c.step << b.text.str();
        if (m) {
            EXPECT_TRUE(m->flag_b);
            EXPECT_EQ(b.Reasons("accept"), (std::vector<std::string>{"bbox_compact"}));
        } else {
            EXPECT_EQ(o->reason, kReasonBoundingBox);
        }
    }
}

TEST(MeteorDecision, WindingChainRejectsUnlessItOutlastedTheHold) {
    Bench b(NoHold());
    std::vector<ChainPoint> pts;
    // Two fragments circling: a path far longer than the displacement.
    for (int i = 0; i < 16; ++i)
        pts.push_back({1.0 + i * 0.05, static_cast<int32_t>(300 + 40 * std::cos(i * 0.9)),
                       static_cast<int32_t>(300 + 40 * std::sin(i * 0.9)), i < 8 ? 1 : 2});
    const int32_t id = b.AddChain(pts).id;
    const ChainEvaluation e = View(b.d).EvaluateChain(id, 0.15f);
    EXPECT_TRUE(e.evaluated);
    EXPECT_TRUE(e.suspicious);
    EXPECT_EQ(e.lateral, 0.0);
    EXPECT_GT(e.winding, 2.5);
    auto o = Track(b.d, {{100, 100}, {110, 105}, {120, 110}, {130, 115}});
    o->chainId = id;
    EXPECT_FALSE(View(b.d).DecideMeteor(*o, "deleted"));
    EXPECT_EQ(o->reason, kReasonChainShape);
    // With the deviation limit off the shape cannot reject.
    EXPECT_FALSE(View(b.d).EvaluateChain(id, 0.0f).suspicious);
}

// Damage can flicker in one place ahead of a meteor and be taken into the
// meteor's chain, off its line. Once that blob is rejected for standing
// still it leaves the chain, and the meteor's own track is judged alone; a
// chain's first track stays whatever it is.
TEST(MeteorDecision, AStillBlobRejectedForItsSpeedLeavesTheMeteorsChain) {
    struct Case {
        const char* name;
        bool blobDecidedFirst;
        bool blobFirstInChain;
        bool meteor;
    };
    for (const Case c :
         {Case{"blob decided first", true, false, true}, Case{"meteor decided first", false, false, false},
          Case{"blob starts the chain", true, true, false}}) {
        SCOPED_TRACE(c.name);
        Bench b(NoHold());
        std::vector<std::pair<int64_t, int64_t>> centres;
        for (int64_t i = 0; i < 14; ++i) centres.push_back({100 + 10 * i, 100 + 2 * i});
        auto meteor = Track(b.d, centres);
        auto blob = Track(b.d, {{230, 100}, {230, 100}}, 2.2);
        std::vector<ChainPoint> points;
        for (const auto& o : {meteor, blob})
            for (const auto& r : o->trajectory)
                points.push_back({r->time, int32_t(r->point.x), int32_t(r->point.y), o->id});
        std::stable_sort(points.begin(), points.end(),
                         [](const ChainPoint& a, const ChainPoint& b) { return a.time < b.time; });
        MotionChain& chain = b.AddChain(points);
        if (c.blobFirstInChain) std::swap(chain.objectIds.front(), chain.objectIds.back());
        meteor->chainId = blob->chainId = chain.id;
        View(b.d).tracking().objects = {meteor, blob};
        if (c.blobDecidedFirst) {
            EXPECT_FALSE(View(b.d).DecideMeteor(*blob, "deleted"));
        }
        EXPECT_EQ(bool(View(b.d).DecideMeteor(*meteor, "deleted")), c.meteor);
        if (!c.meteor) {
            EXPECT_EQ(meteor->reason, kReasonChainShape);
        }
    }
}

TEST(ShapeMeasures, BacktrackAndSpeedVariation) {
    const std::vector<TrackSample> steady = {{0, 0, 0}, {10, 0, 1}, {20, 0, 2}, {30, 0, 3}};
    EXPECT_EQ(BacktrackFraction(steady, 2.5), 0.0f);
    EXPECT_EQ(SpeedVariation(steady, 1.0), 0.0f);
    const std::vector<TrackSample> back = {{0, 0, 0}, {20, 0, 1}, {10, 0, 2}, {30, 0, 3}, {40, 0, 4}};
    EXPECT_FLOAT_EQ(BacktrackFraction(back, 2.5), 0.25f);
    const std::vector<TrackSample> uneven = {{0, 0, 0}, {10, 0, 1}, {40, 0, 2}};
    EXPECT_NEAR(SpeedVariation(uneven, 1.0), 10.0 / 20.0, 1e-6);  // speeds 10 and 30
    // A steady 600 px/s at 0.04 s a frame, two of its frames delivered 2 ms apart.
    const std::vector<TrackSample> bunched = {{0, 0, 0},     {24, 0, 0.04}, {48, 0, 0.078},
                                              {72, 0, 0.08}, {96, 0, 0.12}, {120, 0, 0.16}};
    EXPECT_LT(SpeedVariation(bunched, 0.04), detector_defaults::kSpeedCVMax);
    EXPECT_LT(SpeedVariation(bunched, 0.0), detector_defaults::kSpeedCVMax);       // the mean step without a usual gap
    EXPECT_EQ(BacktrackFraction({{0, 0, 0}, {0.5, 0, 1}, {0, 0, 2}}, 2.5), 0.0f);  // under 1 px
}

// Frames carry the times they arrived. A steady meteor seen by a camera that
// hands over frames in bursts, or by a station too busy to take every frame
// in time, keeps a steady speed; a track that stops and jumps does not, also
// when the detector missed it for a few frames on the way. The usual frame
// gap is what the stream's own gaps give.
TEST(ShapeMeasures, SpeedVariationIsNotFooledByFramesArrivingTogetherNorByGaps) {
    struct Row {
        const char* name;
        std::vector<double> delivered;  // every frame's time
        std::vector<double> seenAt;     // x of the track in each frame; negative: not seen
        bool erratic;
    };
    const auto steadyStream = [](int frames) {
        std::vector<double> t;
        for (int i = 0; i < frames; ++i) t.push_back(0.04 * i);
        return t;
    };
    const auto steadyTrack = [](int frames) {
        std::vector<double> x;
        for (int i = 0; i < frames; ++i) x.push_back(12.0 * i);
        return x;
    };
    std::vector<double> bursts;  // five frames 1 ms apart every 200 ms
    for (int b = 0; b < 4; ++b)
        for (int k = 0; k < 5; ++k) bursts.push_back(0.2 * b + 0.001 * k);
    std::vector<double> late;  // every third frame 39 ms late, the next on time
    for (int i = 0; i < 16; ++i) late.push_back(0.04 * i + (i % 3 == 1 ? 0.039 : 0.0));
    std::vector<double> jumps;  // still for three frames, then 48 px at once
    for (int i = 0; i < 16; ++i) jumps.push_back(48.0 * (i / 4));
    std::vector<double> gapped = steadyTrack(20);  // missed for 8 frames on its way
    std::fill(gapped.begin() + 6, gapped.begin() + 14, -1.0);
    // 24 px a frame, still for twelve frames, missed for eight, 24 px a frame again.
    std::vector<double> fastStopFast;
    for (int i = 0; i < 4; ++i) fastStopFast.push_back(24.0 * i);
    for (int i = 0; i < 12; ++i) fastStopFast.push_back(72.0);
    for (int i = 0; i < 8; ++i) fastStopFast.push_back(-1.0);
    for (int i = 0; i < 4; ++i) fastStopFast.push_back(96.0 + 24.0 * i);
    // Steady, missed for eight frames, then still for three frames and 48 px at once.
    std::vector<double> gapThenErratic = steadyTrack(6);
    for (int i = 0; i < 8; ++i) gapThenErratic.push_back(-1.0);
    for (int i = 0; i < 12; ++i) gapThenErratic.push_back(156.0 + 48.0 * (i / 4));
    const Row rows[] = {
        {"bursts", bursts, steadyTrack(20), false},
        {"late frames", late, steadyTrack(16), false},
        {"stop and jump", steadyStream(16), jumps, true},
        {"steady with a gap", steadyStream(20), gapped, false},
        {"fast, stop, gap, fast", steadyStream(28), fastStopFast, true},
        {"gap, then erratic", steadyStream(26), gapThenErratic, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.delivered.size(), r.seenAt.size());
        FrameGaps gaps;
        std::vector<TrackSample> track;
        for (size_t i = 0; i < r.delivered.size(); ++i) {
            if (i > 0) gaps.Add(r.delivered[i] - r.delivered[i - 1]);
            if (r.seenAt[i] >= 0) track.push_back({r.seenAt[i], 0.0, r.delivered[i]});
        }
        const float cv = SpeedVariation(track, gaps.Usual());
        if (r.erratic)
            EXPECT_GT(cv, detector_defaults::kSpeedCVMax);
        else
            EXPECT_LT(cv, detector_defaults::kSpeedCVMax);
    }
}

TEST(ShortTrackRescue, OnlyBrightCompactSinglePointsAwayFromTheBorder) {
    // A single point still moving when the scan ends is rescued or too short.
    const auto finish = [](Bench& b, const std::shared_ptr<Object>& o) {
        o->state = kMoving;
        View(b.d).tracking().objects.push_back(o);
        return b.d.Finish();
    };
    struct Case {
        int64_t cx;
        bool rescued;
    };
    // Box half-width 3: left = cx - 3 must be at least 4, right at most W - 4.
    for (const Case c : {Case{7, true}, Case{6, false}, Case{1913, true}, Case{1914, false}}) {
        DetectorOptions opt = NoHold();
        opt.shortTrackRescue = true;
        Bench b(opt);
        auto o = Track(b.d, {{c.cx, 300}}, 2.0, 0.04, 3);
        o->trajectory.front()->bmax = 240;
        const double interval = View(b.d).intake().frameInterval;
        const MeteorList out = finish(b, o);
        ASSERT_EQ(out.size(), c.rescued ? 1u : 0u) << c.cx;
        EXPECT_EQ(o->reason, c.rescued ? kReasonNone : kReasonTooShort) << c.cx;
        if (c.rescued) {
            EXPECT_FALSE(o->frames.empty());  // the rescue copies the frames
            EXPECT_DOUBLE_EQ(out.front()->duration, 2 * interval);
        }
    }
    Bench off(NoHold());
    auto o = Track(off.d, {{300, 300}}, 2.0, 0.04, 3);
    o->trajectory.front()->bmax = 255;
    EXPECT_TRUE(finish(off, o).empty());
    EXPECT_EQ(o->reason, kReasonTooShort);
}

}  // namespace
