#include <algorithm>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "capture/detector/chain_shape.h"
#include "capture/detector/geometry.h"
#include "capture/detector/path_connectivity.h"
#include "tests/capture/detector/detector_scene.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace Simd::Motion::Detector;
using detector_scene::FillRect;
using detector_scene::MakeFrame;

namespace {

// Tracking fed with hand-made regions on a calibrated 1920 x 1080 detector.
struct Tracker {
    TempDir folder;
    std::ostringstream text;
    Detector d;

    explicit Tracker(DetectorOptions o = detector_scene::PlainOptions()) : d(MakeLogger(text)) {
        o.diagnostics = true;
        o.diagnosticsDir = folder.path();
        d.SetOptions(o);
        d.ProcessFrame(MakeFrame(1920, 1080), 1.0);
    }
    static std::shared_ptr<spdlog::logger> MakeLogger(std::ostringstream& out) {
        auto log = std::make_shared<spdlog::logger>("track", std::make_shared<spdlog::sinks::ostream_sink_st>(out));
        log->set_pattern("%v");
        log->set_level(spdlog::level::trace);
        return log;
    }
    // One frame of tracking with the given regions, as ProcessFrame runs it
    // after segmentation.
    void Step(double t, const std::vector<Rect>& rects) {
        View(d).intake().currentTime = t;
        View(d).intake().current_frame = std::make_shared<Simd::Motion::vtFrame>();
        View(d).intake().current_frame->time = t;
        View(d).intake().frameRing.push_back(View(d).intake().current_frame);
        View(d).segmentation().regions.clear();
        for (const Rect& r : rects)
            View(d).segmentation().regions.push_back(
                std::make_shared<MovingRegion>(static_cast<uint8_t>(3 + d.MovingRegionCount()), r, 0, t));
        View(d).TrackRegions();
    }
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(text.str());
        for (std::string line; std::getline(in, line);)
            if (line.find(prefix) != std::string::npos) out.push_back(line);
        return out;
    }
    std::vector<std::string> ObjectRows() { return ReadLines(folder / "builtin_objects.tsv"); }
};

Rect Box(int64_t cx, int64_t cy, int64_t half = 3) {
    return {cx - half, cy - half, cx + half, cy + half};
}

TEST(Geometry, TouchingBoxesDoNotOverlap) {
    struct Case {
        Rect a, b;
        bool overlap;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 20, 10}, false}, {{0, 0, 10, 10}, {0, 10, 10, 20}, false},
        {{0, 0, 10, 10}, {9, 9, 20, 20}, true},   {{0, 0, 10, 10}, {2, 2, 4, 4}, true},
        {{0, 0, 10, 10}, {11, 0, 20, 10}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Overlaps(c.a, c.b), c.overlap) << c.b.left << "," << c.b.top;
        EXPECT_EQ(Overlaps(c.b, c.a), c.overlap);
    }
}

TEST(Geometry, RoundedCentreAndMargin) {
    EXPECT_EQ(RoundedCentre({0, 0, 5, 5}), (Point{3, 3}));
    EXPECT_EQ(RoundedCentre({-5, -5, 0, 0}), (Point{-3, -3}));
    EXPECT_EQ(Margin({0, 0, 5, 4}, 1.1), 5);  // (9 / 2) × 1.1 = 4.4 → 5
    EXPECT_EQ(MarginSingle({0, 0, 6, 4}, 1.1), 6);
}

TEST(Tracking, MovingBlobIsCreatedLinkedPromotedAndConfirmed) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.FrameBufferCount = 5;
    Detector d;
    d.SetOptions(o);
    double t = 1.0;
    d.ProcessFrame(MakeFrame(320, 240), t);
    for (int i = 0; i < 10; ++i) {
        auto f = MakeFrame(320, 240);
        FillRect(*f, 40 + 8 * i, 100, 46 + 8 * i, 106, 220);
        t += 0.04;
        d.ProcessFrame(f, t);
        ASSERT_EQ(d.TrackedObjectCount(), 1u) << "frame " << i;
        if (i >= 1) {
            EXPECT_EQ(View(d).tracking().objects[0]->state, kMoving) << "frame " << i;
        }
    }
    const auto object = View(d).tracking().objects[0];
    EXPECT_EQ(object->id, 0);
    EXPECT_EQ(object->trajectory.size(), 10u);
    EXPECT_GE(object->chainId, 0);
    ASSERT_NE(View(d).FindChain(object->chainId), nullptr);
    EXPECT_EQ(View(d).FindChain(object->chainId)->points.size(), 10u);
    EXPECT_GT(object->trajectory.back()->point.x, object->trajectory.front()->point.x + 60);

    // Silence: the track is confirmed once it has been quiet longer than the remove time.
    int frames = 0;
    while (object->state == kMoving && frames < 20) {
        t += 0.04;
        d.ProcessFrame(MakeFrame(320, 240), t);
        ++frames;
    }
    EXPECT_EQ(object->state, kConfirmed);
    ASSERT_EQ(View(d).tracking().trackEnds.size(), 1u);
    const TrackEnd& end = View(d).tracking().trackEnds[0];
    EXPECT_TRUE(end.confirmed);
    EXPECT_TRUE(end.dirValid);
    EXPECT_NEAR(end.dirX, 1.0, 1e-9);
    // From the fifth-last point (the union of blobs 5 and 6) to the last (blob 9
    // alone, lit as it vanished): 28 pixels in 0.16 s.
    EXPECT_NEAR(end.speed, 175.0, 1e-6);
    // After its post-frames it is decided and leaves the list.
    for (int i = 0; i < 6 && !View(d).tracking().objects.empty(); ++i) {
        t += 0.04;
        d.ProcessFrame(MakeFrame(320, 240), t);
    }
    EXPECT_EQ(d.TrackedObjectCount(), 0u);
    ASSERT_EQ(View(d).tracking().finishedObjects.size(), 1u);
    EXPECT_EQ(View(d).tracking().finishedObjects[0].get(), object.get());
}

TEST(Tracking, BottomBoundaryIsRow900OfA1080RowFrame) {
    for (const auto& [row, kept] : {std::pair{900, true}, std::pair{901, false}}) {
        Tracker k;
        k.Step(2.0, {Box(500, row)});
        EXPECT_EQ(k.d.TrackedObjectCount(), kept ? 1u : 0u) << row;
        EXPECT_EQ(k.ObjectRows().size(), kept ? 2u : 0u) << row;
    }
}

TEST(Tracking, BottomBoundaryKeepsItsProportionOnOtherHeights) {
    struct Case {
        int64_t row, scale, frameHeight;
        bool below;
    };
    const Case cases[] = {
        {900, 1, 1080, false}, {901, 1, 1080, true},  {600, 1, 720, false},
        {601, 1, 720, true},   {450, 2, 1080, false}, {451, 2, 1080, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BelowBottomBoundary({10, c.row}, c.scale, c.frameHeight), c.below)
            << c.row << " x" << c.scale << " of " << c.frameHeight;
}

TEST(Tracking, EqualDistanceLinksTheEarlierRegion) {
    Tracker k;
    k.Step(2.0, {Box(500, 500)});
    k.Step(2.04, {Box(510, 500), Box(490, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.back()->point, (Point{510, 500}));
}

TEST(Tracking, PredictionExtrapolatesFromTwoPoints) {
    Tracker k;
    k.Step(2.0, {Box(500, 500)});
    k.Step(2.04, {Box(510, 500)});
    // Two candidates: 520 is the prediction, 512 is nearer the last point.
    k.Step(2.08, {Box(512, 500), Box(520, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.back()->point, (Point{520, 500}));
}

TEST(Tracking, AReversalFailsTheAngleTest) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.LinkAngleThreshold = 90;  // even the widest cone
    Tracker k(o);
    k.Step(2.0, {Box(500, 500)});
    k.Step(2.04, {Box(510, 500)});
    k.Step(2.08, {Box(520, 500)});
    k.Step(2.12, {Box(512, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.size(), 3u);
    EXPECT_EQ(k.Lines("SKIP_ANGLE").size(), 1u);
    // A step under 5 pixels skips the test, even backwards.
    k.Step(2.16, {Box(517, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.size(), 4u);
}

TEST(Tracking, ConfirmedObjectLinkedAgainRestartsItsPostFrames) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.FrameBufferCount = 10;
    Tracker k(o);
    double t = 2.0;
    for (int i = 0; i < 4; ++i, t += 0.04) k.Step(t, {Box(500 + 10 * i, 500)});
    ASSERT_EQ(k.d.TrackedObjectCount(), 1u);
    for (int i = 0; i < 20 && View(k.d).tracking().objects[0]->state != kConfirmed; ++i) k.Step(t += 0.04, {});
    ASSERT_EQ(View(k.d).tracking().objects[0]->state, kConfirmed);
    k.Step(t += 0.04, {});
    EXPECT_GT(View(k.d).tracking().objects[0]->postFrames, 0);
    // The prediction runs on from the last point, so the return lies in the search box.
    k.Step(t += 0.04, {Box(540, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->state, kConfirmed);
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.size(), 5u);
    EXPECT_EQ(View(k.d).tracking().objects[0]->postFrames, 0);
}

TEST(Tracking, StationaryConfirmedObjectIsNotLinkedAgain) {
    Tracker k;
    double t = 2.0;
    for (int i = 0; i < 4; ++i, t += 0.04) k.Step(t, {Box(500 + 2 * i, 500)});
    ASSERT_EQ(k.d.TrackedObjectCount(), 1u);
    for (int i = 0; i < 20 && View(k.d).tracking().objects[0]->state != kConfirmed; ++i) k.Step(t += 0.04, {});
    ASSERT_EQ(View(k.d).tracking().objects[0]->state, kConfirmed);
    const int before = View(k.d).tracking().objects[0]->postFrames;
    k.Step(t += 0.04, {Box(506, 500)});
    EXPECT_EQ(View(k.d).tracking().objects[0]->trajectory.size(), 4u);
    EXPECT_EQ(View(k.d).tracking().objects[0]->postFrames, before + 1) << "retire still collects its frames";
    EXPECT_EQ(k.d.TrackedObjectCount(), 2u) << "the region becomes an object of its own";
}

TEST(Tracking, SilentSinglePointMovingObjectIsTooShort) {
    Tracker k;
    k.Step(2.0, {Box(500, 500)});
    k.Step(2.04, {});
    ASSERT_EQ(View(k.d).tracking().objects[0]->state, kMoving);
    const auto object = View(k.d).tracking().objects[0];
    for (double t = 2.08; t < 2.5; t += 0.04) k.Step(t, {});
    EXPECT_EQ(k.d.TrackedObjectCount(), 0u);
    EXPECT_EQ(object->reason, kReasonTooShort);
    EXPECT_EQ(object->state, kDeleted);
}

TEST(Tracking, StaticObjectSilentTooLongIsRemoved) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.ClassificationTimeMin = 100;  // never promoted
    Tracker k(o);
    k.Step(2.0, {Box(500, 500)});
    const auto object = View(k.d).tracking().objects[0];
    for (double t = 2.04; t < 2.5; t += 0.04) k.Step(t, {});
    EXPECT_EQ(k.d.TrackedObjectCount(), 0u);
    EXPECT_EQ(object->reason, kReasonRemoved);
    EXPECT_EQ(k.Lines("Static→removed").size(), 1u);
}

TEST(Tracking, NonPositiveDurationLimitDeletesOnTheFirstLink) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.DurationLimit = 0;
    Tracker k(o);
    k.Step(2.0, {Box(500, 500)});
    const auto object = View(k.d).tracking().objects[0];
    k.Step(2.04, {Box(510, 500)});
    EXPECT_EQ(object->state, kDeleted);
    EXPECT_EQ(object->reason, kReasonDuration);
    EXPECT_EQ(k.Lines("DELETED dur=0.040s > limit=0.0s linear=true").size(), 1u);
}

TEST(Tracking, ObjectCapRefusesAndWarnsAtARate) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.objectsLimit = 0;
    Tracker k(o);
    for (int i = 0; i < 60; ++i) k.Step(2.0 + 0.04 * i, {Box(500, 500)});
    EXPECT_EQ(k.d.TrackedObjectCount(), 0u);
    EXPECT_EQ(View(k.d).tracking().objectCapHits, 60u);
    const auto warnings = k.Lines("object cap reached");
    ASSERT_EQ(warnings.size(), 11u);
    EXPECT_EQ(warnings[10], "[NEW] object cap reached: objects=0 limit=0 region=(500,500) size=6x6 hit_count=50");
    const auto rows = k.ObjectRows();
    ASSERT_EQ(rows.size(), 61u);
    EXPECT_EQ(rows[1], "unknown\t2\tnew_object\t0\tobject_cap\t497\t497\t503\t503\t6\t6\t0\t0\t0");
}

TEST(Tracking, RegionNearANewObjectIsSuppressed) {
    Tracker k;
    k.Step(2.0, {Box(500, 500), Box(505, 500), Box(900, 500)});
    ASSERT_EQ(k.d.TrackedObjectCount(), 2u);
    const auto rows = k.ObjectRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1], "unknown\t2\tnew_object\t0\tcreated\t497\t497\t503\t503\t6\t6\t1\t1\t32");
    EXPECT_EQ(rows[2], "unknown\t2\tnew_object\t0\tsuppressed\t502\t497\t508\t503\t6\t6\t0\t1\t32");
    EXPECT_EQ(rows[3], "unknown\t2\tnew_object\t1\tcreated\t897\t497\t903\t503\t6\t6\t1\t2\t32");
}

TEST(Tracking, NewObjectTakesTheBufferedFrames) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.TrackingTrajectoryMax = 3;
    Tracker k(o);
    for (int i = 0; i < 4; ++i) k.Step(2.0 + 0.04 * i, {});
    k.Step(2.2, {Box(500, 500)});
    ASSERT_EQ(k.d.TrackedObjectCount(), 1u);
    ASSERT_EQ(View(k.d).tracking().objects[0]->frames.size(), 3u);
    EXPECT_EQ(View(k.d).tracking().objects[0]->frames.back(), View(k.d).intake().current_frame);
}

TEST(Tracking, AveragedRectFollowsTheNewestPoint) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.TrackingAveragingHalfRange = 2;
    Tracker k(o);
    k.Step(2.0, {Rect{100, 100, 110, 104}});
    k.Step(2.04, {Rect{110, 100, 124, 108}});
    // Mean of the last two boxes (105, 100, 117, 106), moved to centre (117, 104).
    EXPECT_EQ(View(k.d).tracking().objects[0]->averagedRect, (Rect{111, 101, 123, 107}));
    EXPECT_EQ(View(k.d).tracking().objects[0]->boundingRect, (Rect{100, 100, 124, 108}));
    EXPECT_EQ(View(k.d).tracking().objects[0]->position, (Point{117, 104}));
}

TEST(Tracking, AveragedRectIsClampedToTheImage) {
    Tracker k;
    k.Step(2.0, {Rect{1, 1, 9, 9}});
    k.Step(2.04, {Rect{1, 1, 5, 5}});
    const Rect r = View(k.d).tracking().objects[0]->averagedRect;
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
}

TEST(Chains, ThinningKeepsEverySecondPointAndTheLast) {
    MotionChain c;
    for (int i = 0; i < 192; ++i) c.points.push_back({i * 0.1, i, i, 1});
    ThinChainPoints(c);
    ASSERT_EQ(c.points.size(), 97u);
    EXPECT_EQ(c.points[1].x, 2);
    EXPECT_EQ(c.points[95].x, 190);
    EXPECT_EQ(c.points[96].x, 191);
    MotionChain odd;
    for (int i = 0; i < 5; ++i) odd.points.push_back({i * 0.1, i, i, 1});
    ThinChainPoints(odd);
    ASSERT_EQ(odd.points.size(), 3u) << "the last point was kept already";
}

TEST(Chains, LongTrackIsThinnedBeforeGrowingPast192Points) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.DurationLimit = 1000;
    o.LinkAngleThreshold = 0;
    Tracker k(o);
    for (int i = 0; i < 200; ++i) k.Step(2.0 + 0.04 * i, {Box(100 + 8 * i, 100 + 4 * (i % 2))});
    ASSERT_EQ(k.d.TrackedObjectCount(), 1u);
    const MotionChain* chain = View(k.d).FindChain(View(k.d).tracking().objects[0]->chainId);
    ASSERT_NE(chain, nullptr);
    EXPECT_LE(chain->points.size(), 192u);
    EXPECT_EQ(chain->points.back().x, 100 + 8 * 199);
    EXPECT_EQ(chain->objectIds, std::vector<int32_t>{0});
}

TEST(Chains, FindChainByBinarySearch) {
    Detector d;
    for (int id : {1, 4, 9}) {
        MotionChain c;
        c.id = id;
        View(d).chains().chains.push_back(c);
    }
    EXPECT_EQ(View(d).FindChain(4)->id, 4);
    EXPECT_EQ(View(d).FindChain(5), nullptr);
    EXPECT_EQ(View(d).FindChain(-1), nullptr);
}

TEST(Chains, PruneDropsOnlyEndedIdleUnreferencedChains) {
    Detector d;
    d.SetOptions(detector_scene::PlainOptions());  // hold = max(10, 1.5) = 10 s
    auto make = [&](int id, bool ended, double last, int parent) {
        MotionChain c;
        c.id = id;
        c.ended = ended;
        c.lastTime = last;
        c.parent = parent;
        View(d).chains().chains.push_back(c);
    };
    make(0, true, 0.0, -1);   // pruned
    make(1, false, 0.0, -1);  // not ended
    make(2, true, 15.0, -1);  // too recent
    make(3, true, 0.0, -1);   // a parent of chain 4
    make(4, true, 0.0, 3);    // has a parent
    TrackEnd end;
    end.chainId = 0;
    end.endTime = 0.0;
    View(d).tracking().trackEnds.push_back(end);
    View(d).PruneChains(20.0);
    std::vector<int> ids;
    for (const auto& c : View(d).chains().chains) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(View(d).tracking().trackEnds.empty());
}

TEST(Tracking, AbsorbedObjectWithoutPointsLeavesQuietly) {
    Tracker k;
    auto absorbed = std::make_shared<Object>();
    absorbed->state = kDeleted;
    View(k.d).tracking().objects.push_back(absorbed);
    k.Step(2.0, {});
    EXPECT_EQ(k.d.TrackedObjectCount(), 0u);
    ASSERT_EQ(View(k.d).tracking().finishedObjects.size(), 1u);
    EXPECT_TRUE(k.Lines("Deleted→removed").empty());
}

TEST(Tracking, ConfirmedTrackAbsorbsTheTrackItContinues) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.FrameBufferCount = 3;
    Tracker k(o);
    auto frame = [](double t) {
        auto f = std::make_shared<Simd::Motion::vtFrame>();
        f->time = t;
        return f;
    };
    auto point = [](int64_t x, double t) { return std::make_shared<MovingRegion>(3, Box(x, 500), 0, t); };
    // Earlier track r, still within the remove time, and the track that continues it.
    auto r = std::make_shared<Object>();
    r->id = 0;
    r->state = kMoving;
    r->trajectory = {point(480, 2.0), point(490, 2.04)};
    r->startTime = 2.0;
    r->frames = {frame(2.0), frame(2.04)};
    r->chainId = 5;
    MotionChain chain;
    chain.id = 5;
    View(k.d).chains().chains.push_back(chain);
    auto later = std::make_shared<Object>();
    later->id = 1;
    later->state = kConfirmed;
    later->trajectory = {point(500, 2.08), point(510, 2.12)};
    later->startTime = 2.08;
    later->frames = {frame(2.08), frame(2.12)};
    later->postFrames = 2;
    later->trackEndRecorded = true;
    View(k.d).tracking().objects = {r, later};

    View(k.d).intake().currentTime = 2.3;
    View(k.d).intake().current_frame = frame(2.3);
    View(k.d).RetireObjects();
    ASSERT_EQ(later->trajectory.size(), 4u);
    EXPECT_EQ(later->trajectory.front()->point, (Point{480, 500}));
    EXPECT_EQ(later->startX, 480);
    EXPECT_DOUBLE_EQ(later->startTime, 2.0);
    ASSERT_EQ(later->frames.size(), 5u);
    EXPECT_DOUBLE_EQ(later->frames.front()->time, 2.0);
    EXPECT_EQ(later->chainId, 5) << "takes the chain of the track it absorbed";
    EXPECT_EQ(later->chainSynced, 4u);
    EXPECT_EQ(r->state, kDeleted);
    EXPECT_TRUE(r->trajectory.empty());
    EXPECT_EQ(k.Lines("[DEL] t=2.300 Obj#1 merged with Obj#0").size(), 1u);

    // The next pass lets the emptied track go and decides the joined one.
    View(k.d).intake().currentTime = 2.34;
    View(k.d).intake().current_frame = frame(2.34);
    View(k.d).RetireObjects();
    EXPECT_EQ(k.d.TrackedObjectCount(), 0u);
    EXPECT_EQ(View(k.d).tracking().finishedObjects.size(), 2u);
}

// A slow aircraft fragment (30 px/s for 0.9 s) that goes quiet, then a fast
// object appearing beside its end that joins its chain and outruns it.
struct Outrun {
    int32_t aircraftChain = -1;
    std::shared_ptr<Object> aircraft;
    std::shared_ptr<Object> fast;
};

Outrun RunOutrun(Tracker& k, double t0) {
    Outrun r;
    for (int i = 0; i < 10; ++i) {
        k.Step(t0 + 0.1 * i, {Box(500 + 3 * i, 500)});
    }
    r.aircraft = View(k.d).tracking().objects.back();
    r.aircraftChain = r.aircraft->chainId;
    // 0.4 s later, 20 px beside the aircraft's last point, moving up at 150 px/s.
    for (int i = 0; i < 3; ++i) {
        const double t = t0 + 1.3 + 0.1 * i;
        k.Step(t, {Box(527, 480 - 15 * i)});
        if (i == 0) r.fast = View(k.d).tracking().objects.back();
    }
    return r;
}

TEST(Chains, AnObjectThatOutrunsItsChainLeavesItEndedAtItsRemainingPoints) {
    Tracker k;
    const Outrun r = RunOutrun(k, 2.0);
    ASSERT_GE(r.aircraftChain, 0);
    ASSERT_NE(r.fast, r.aircraft);
    EXPECT_EQ(r.aircraft->state, kConfirmed);
    EXPECT_NE(r.fast->chainId, r.aircraftChain) << "the fast object left the aircraft's chain";
    EXPECT_DOUBLE_EQ(r.fast->startTime, 3.3);
    const MotionChain* chain = View(k.d).FindChain(r.aircraftChain);
    ASSERT_NE(chain, nullptr);
    for (const ChainPoint& p : chain->points) EXPECT_EQ(p.objectId, r.aircraft->id);
    EXPECT_EQ(chain->points.size(), 10u);
    EXPECT_EQ(chain->objectIds, std::vector<int32_t>{r.aircraft->id});
    // Its end is the aircraft's last point again, direction and all.
    EXPECT_DOUBLE_EQ(chain->lastTime, 2.9);
    EXPECT_EQ(chain->lastRect, Box(527, 500));
    EXPECT_TRUE(chain->dirValid);
    EXPECT_NEAR(chain->dirX, 1.0, 1e-9);
    EXPECT_NEAR(chain->speed, 30.0, 1e-6);
    // No member is tracked any more: the chain is ended, so it can be continued and age out.
    EXPECT_TRUE(chain->ended);
    for (const TrackEnd& e : View(k.d).tracking().trackEnds) {
        if (e.chainId == r.aircraftChain) {
            EXPECT_DOUBLE_EQ(e.endTime, 2.9);
        }
    }

    // The aircraft's next fragment, on its line beyond its own search box,
    // continues its chain.
    k.Step(4.0, {Box(560, 500)});
    const auto next = View(k.d).segmentation().regions.front()->owner.lock();
    ASSERT_NE(next, nullptr);
    EXPECT_NE(next, r.aircraft);
    EXPECT_EQ(next->chainId, r.aircraftChain);
}

// Frames delivered together carry times milliseconds apart. An object seen
// only in such a burst is measured over its steps at the usual frame gap: the
// aircraft's own next piece stays in its chain, a fast object still leaves.
TEST(Chains, AnObjectSeenInABurstOutrunsItsChainOnlyWhenItIsFast) {
    struct Case {
        const char* name;
        int64_t stepPx;  // per frame, along the aircraft's line
        bool leaves;
    };
    const Case cases[] = {{"the aircraft's next piece", 1, false}, {"a fast object", 15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker k;
        double last = 1.0;
        const auto step = [&](double t, const std::vector<Rect>& rects) {
            View(k.d).intake().frameGaps.Add(t - last);
            last = t;
            k.Step(t, rects);
        };
        for (int i = 0; i < 10; ++i) step(2.0 + 0.1 * i, {Box(500 + 3 * i, 500)});
        const int32_t aircraftChain = View(k.d).tracking().objects.back()->chainId;
        ASSERT_GE(aircraftChain, 0);
        // 0.4 s later, 20 px beside its end, eight frames 2 ms apart.
        std::shared_ptr<Object> piece;
        for (int i = 0; i < 8; ++i) {
            step(3.3 + 0.002 * i, {Box(527 + c.stepPx * i, 480)});
            if (i == 0) piece = View(k.d).tracking().objects.back();
        }
        ASSERT_EQ(piece->trajectory.size(), 8u);
        if (c.leaves) {
            EXPECT_NE(piece->chainId, aircraftChain);
        } else {
            EXPECT_EQ(piece->chainId, aircraftChain);
            EXPECT_TRUE(k.Lines("outruns").empty());
        }
    }
}

TEST(FrameGaps, TheUsualGapIsTheMedianOfTheRecentOnes) {
    FrameGaps g;
    EXPECT_EQ(g.Usual(), 0.0);
    g.Add(0.0);
    g.Add(-0.04);
    g.Add(std::numeric_limits<double>::infinity());
    EXPECT_EQ(g.Usual(), 0.0) << "no gap between frames yet";
    for (int i = 0; i < 8; ++i) g.Add(0.002);  // a burst at the start
    EXPECT_DOUBLE_EQ(g.Usual(), 0.002);
    for (int i = 0; i < 30; ++i) g.Add(0.04);
    EXPECT_DOUBLE_EQ(g.Usual(), 0.04);
    for (int i = 0; i < 15; ++i) g.Add(0.001);  // a burst shorter than half the kept gaps
    EXPECT_DOUBLE_EQ(g.Usual(), 0.04);
    for (int i = 0; i < 40; ++i) g.Add(0.2);  // the stream slowed down
    EXPECT_DOUBLE_EQ(g.Usual(), 0.2);
    g.Clear();
    EXPECT_EQ(g.Usual(), 0.0);
}

TEST(Chains, AChainLeftWithNoPointsIsErased) {
    Tracker k;
    k.Step(2.0, {Box(500, 500)});
    k.Step(2.1, {Box(510, 500)});
    k.Step(2.2, {Box(520, 500)});
    auto o = View(k.d).tracking().objects.front();
    const int32_t id = o->chainId;
    ASSERT_GE(id, 0);
    View(k.d).LeaveChain(*o);
    EXPECT_EQ(View(k.d).FindChain(id), nullptr);
    EXPECT_EQ(o->chainId, -1);
}

TEST(Chains, HoursOfOutrunsKeepTheChainListShort) {
    Tracker k;
    // One aircraft with a fast object beside it every minute for three hours;
    // each chain must age out rather than hold a slot for good.
    size_t most = 0;
    for (int pass = 0; pass < 180; ++pass) {
        const double t0 = 2.0 + 60.0 * pass;
        const Outrun r = RunOutrun(k, t0);
        ASSERT_GE(r.aircraftChain, 0) << "pass " << pass << ": the aircraft found no chain slot";
        for (int i = 0; i < 30; ++i) {
            const double t = t0 + 1.6 + 0.1 * i;
            k.Step(t, {});
        }
        most = std::max(most, View(k.d).chains().chains.size());
    }
    EXPECT_LE(most, 4u);
}

TEST(Tracking, PathTestCountsLitSamplesBetweenTheObjectAndTheRegion) {
    // Eight samples from (100,100) to (140,100): x = 104, 108, 113, 117, 122, 126, 131, 135.
    struct Case {
        const char* name;
        int64_t targetX;
        int64_t litUntil;  // diff lit on row 100 for x in [104, litUntil)
        bool connected;
    };
    const Case cases[] = {
        {"dark gap", 140, 104, false},
        {"five of eight lit", 140, 123, false},
        {"six of eight lit", 140, 127, true},
        {"fully lit", 140, 140, true},
        {"a neighbour needs no path", 101, 104, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Object o;
        o.trajectory.push_back(std::make_shared<MovingRegion>(3, Box(100, 100), 0, 2.0));
        o.position = o.trajectory.back()->point;
        Image diff(1920, 1080, 1);
        for (uint64_t y = 0; y < diff.height; ++y) std::fill_n(diff.data + y * diff.stride, diff.width, uint8_t(0));
        for (int64_t x = 104; x < c.litUntil; ++x) diff.data[100 * diff.stride + x] = 255;
        const MovingRegion region(4, Box(c.targetX, 100), 0, 2.04);
        EXPECT_EQ(PathIsConnected(o, region, diff, 1920, 1080), c.connected);
    }
}

TEST(Tracking, StrictConnectivityRefusesALinkAcrossADarkGap) {
    for (bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        DetectorOptions o = detector_scene::PlainOptions();
        o.StrictConnectivity = strict;
        Tracker k(o);
        k.Step(2.0, {Box(500, 500, 6)});
        // 14 px on with nothing lit between: near enough to link, but not connected.
        k.Step(2.04, {Box(514, 500, 6)});
        EXPECT_EQ(View(k.d).tracking().objects.front()->trajectory.size(), strict ? 1u : 2u);
        EXPECT_EQ(k.Lines("SKIP_PATH").size(), strict ? 1u : 0u);
    }
}

}  // namespace
