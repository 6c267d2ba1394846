#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "capture/meteor_merge.h"
#include "records/frame_bundle.h"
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
                  MakeTestMeteor(100, 150, 101, 150, 11.0, 0.3), true},
        // A meteor at 500 px/s straight across an aircraft's track, then the
        // aircraft's piece at 25 px/s beside the meteor's box: two things.
        MergeCase{"an aircraft's crawl beside a meteor's box", MakeTestMeteor(121, 43, 123, 224, 10.0, 0.36),
                  MakeTestMeteor(130, 181, 136, 181, 10.68, 0.24), false},
        MergeCase{"the meteor after an aircraft's piece it touches", MakeTestMeteor(136, 181, 142, 181, 10.0, 0.24),
                  MakeTestMeteor(140, 43, 140, 224, 10.3, 0.36), false},
        MergeCase{"a single region beside a meteor has no pace", MakeTestMeteor(121, 43, 123, 224, 10.0, 0.36),
                  MakeTestMeteor(126, 226, 126, 226, 10.4, 0.08), true},
        // An IP camera stalled 0.45 s in the middle of a meteor, then gave
        // the rest in one burst, its nine points stamped within 3 ms.
        MergeCase{"the rest in a burst after a stall", WithTrack(MakeTestMeteor(66, 63, 126, 91, 0.80, 0.20), 7),
                  WithTrack(MakeTestMeteor(131, 94, 213, 131, 1.451, 0.003), 9), true}),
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

MeteorPtr Track(MeteorPtr m, const std::vector<std::array<double, 3>>& points) {
    for (const auto& [t, x, y] : points) {
        Simd::Motion::Detector::TrajectoryPoint p;
        p.time = t;
        p.point.x = std::lround(x);
        p.point.y = std::lround(y);
        m->trajectory.push_back(p);
    }
    return m;
}

// An IP camera's burst came 0.37 s late in the middle of a meteor: its track
// was followed across the wait, and the burst's first two frames, all
// stamped at once, apart from it.
TEST(RepeatRule, APieceOnTheWayBetweenTwoPointsOfTheEarlierTrackRepeatsIt) {
    const MeteorPtr earlier = Track(MakeTestMeteor(66, 63, 213, 131, 0.80, 0.60), {{0.80, 66, 63},
                                                                                   {0.80, 72, 66},
                                                                                   {1.00, 82, 71},
                                                                                   {1.00, 104, 81},
                                                                                   {1.00, 126, 91},
                                                                                   {1.37, 153, 104},
                                                                                   {1.37, 175, 114},
                                                                                   {1.40, 197, 124},
                                                                                   {1.40, 213, 131}});
    const RepeatCase cases[] = {
        {"the late burst's first frames",
         Track(MakeTestMeteor(131, 94, 148, 101, 1.369, 0.001), {{1.369, 131, 94}, {1.370, 148, 101}}), true},
        {"beside the way, 30 px off",
         Track(MakeTestMeteor(131, 124, 148, 131, 1.369, 0.001), {{1.369, 131, 124}, {1.370, 148, 131}}), false},
        {"on the way, after the track ended",
         Track(MakeTestMeteor(131, 94, 148, 101, 1.70, 0.04), {{1.70, 131, 94}, {1.74, 148, 101}}), false},
        {"on the way, reaching beyond its end",
         Track(MakeTestMeteor(131, 94, 260, 155, 1.369, 0.04), {{1.369, 131, 94}, {1.409, 260, 155}}), false},
    };
    for (const RepeatCase& c : cases) EXPECT_EQ(MeteorRepeats(*earlier, *c.next), c.repeats) << c.name;
}

std::vector<std::shared_ptr<Simd::Motion::vtFrame>> Frames(const std::vector<double>& times) {
    std::vector<std::shared_ptr<Simd::Motion::vtFrame>> frames;
    for (const double t : times) {
        frames.push_back(std::make_shared<Simd::Motion::vtFrame>());
        frames.back()->time = t;
    }
    return frames;
}

std::vector<double> TimesOf(const std::vector<std::shared_ptr<Simd::Motion::vtFrame>>& frames) {
    std::vector<double> times;
    for (const auto& f : frames) times.push_back(f->time);
    return times;
}

// Pieces of one fast crossing, each with its own pre- and post-buffer: the
// buffers cover one another's flight. The clip shows every frame once.
TEST(MergeMeteor, FramesOfOverlappingPiecesAreJoinedByTimeEachOnce) {
    std::vector<double> clock;  // 25 fps from 10.00 s
    for (int i = 0; i < 40; ++i) clock.push_back(10.0 + 0.04 * i);
    const auto span = [&](int from, int to) { return std::vector<double>(clock.begin() + from, clock.begin() + to); };
    auto p = MakeTestMeteor(100, 100, 140, 100, 10.2, 0.2);
    auto m = MakeTestMeteor(146, 100, 200, 100, 10.48, 0.2);
    auto n = MakeTestMeteor(206, 100, 260, 100, 10.76, 0.2);
    p->frames = Frames(span(0, 20));
    m->frames = Frames(span(6, 28));  // its pre-buffer reaches into the first piece
    n->frames = Frames(span(13, 36));
    // Copies made for another piece are other snapshots of the same frames.
    const auto firstOfP = p->frames.front();
    MergeMeteor(*p, *m);
    MergeMeteor(*p, *n);
    EXPECT_EQ(TimesOf(p->frames), span(0, 36));
    EXPECT_EQ(p->frames.front(), firstOfP);
    // A piece held longer than the next one ended still gives the union.
    auto q = MakeTestMeteor(100, 100, 140, 100, 10.2, 0.2);
    auto r = MakeTestMeteor(146, 100, 200, 100, 10.3, 0.2);
    q->frames = Frames(span(0, 30));
    r->frames = Frames(span(4, 26));
    MergeMeteor(*q, *r);
    EXPECT_EQ(TimesOf(q->frames), span(0, 30));
    // A detector plug-in's snapshots carry no time: they are kept, in turn.
    auto u = MakeTestMeteor(100, 100, 140, 100, 10.2, 0.2);
    auto v = MakeTestMeteor(146, 100, 200, 100, 10.48, 0.2);
    u->frames = Frames({0, 0, 0});
    v->frames = Frames({0, 0});
    const auto kept = v->frames.back();
    MergeMeteor(*u, *v);
    ASSERT_EQ(u->frames.size(), 5u);
    EXPECT_EQ(u->frames.back(), kept);
}

TEST(MergeMeteor, JoinsEndDurationTrajectoryFramesBoxAndSpeed) {
    auto p = MakeTestMeteor(100, 100, 140, 100, 10.0, 0.4);
    auto m = MakeTestMeteor(146, 100, 200, 130, 10.7, 0.3);
    p->trajectory.resize(3);
    m->trajectory.resize(2);
    p->frames = Frames({9.9, 10.0});
    m->frames = Frames({10.7, 10.74, 10.78, 10.82});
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

// A piece joined out of turn (it began earlier, or ended sooner, than the
// held one) once moved the end back to its own: a 0.6 s meteor became a
// 0.04 s event ending on the other piece.
TEST(MergeMeteor, APieceOutOfTurnDoesNotCutTheTrackShort) {
    struct Case {
        const char* name;
        MeteorPtr next;
        int beginX, endX;
        double start, duration;
    } cases[] = {
        {"ends within the held span", MakeTestMeteor(150, 100, 160, 100, 10.2, 0.04), 100, 250, 10.0, 0.6},
        {"begins before the held one", MakeTestMeteor(60, 100, 90, 100, 9.8, 0.12), 60, 250, 9.8, 0.8},
        {"after it, as usual", MakeTestMeteor(260, 100, 300, 100, 10.7, 0.2), 100, 300, 10.0, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = WithTrack(MakeTestMeteor(100, 100, 250, 100, 10.0, 0.6), 4);
        MergeMeteor(*held, *WithTrack(c.next, 2));
        EXPECT_EQ(held->beginX, c.beginX);
        EXPECT_EQ(held->endX, c.endX);
        EXPECT_DOUBLE_EQ(held->eventTime, c.start);
        EXPECT_NEAR(held->duration, c.duration, 1e-9);
        EXPECT_TRUE(std::is_sorted(held->trajectory.begin(), held->trajectory.end(),
                                   [](const auto& a, const auto& b) { return a.time < b.time; }));
    }
}

// A piece beside damage joins only the flight it plainly carries on: after
// the held piece's end, at its pace and where the flight would be by then.
TEST(CarryOnRule, APieceBesideDamageJoinsOnlyWhatItCarriesOn) {
    // 250 px/s to the right, 10.00 - 10.20 s.
    const auto held = MakeTestMeteor(100, 100, 150, 100, 10.0, 0.2);
    struct Case {
        const char* name;
        MeteorPtr next;
        bool joins;
    } cases[] = {
        {"next picture, on the line", MakeTestMeteor(160, 101, 170, 101, 10.24, 0.04), true},
        {"after 3 withheld pictures, where the flight is", MakeTestMeteor(185, 100, 195, 100, 10.36, 0.04), true},
        {"during the held piece", MakeTestMeteor(150, 100, 160, 100, 10.0, 0.04), false},
        {"100 px on, too far for the gap", MakeTestMeteor(250, 100, 260, 100, 10.28, 0.04), false},
        {"heading back", MakeTestMeteor(170, 100, 160, 100, 10.24, 0.04), false},
        {"standing still", MakeTestMeteor(160, 100, 160, 100, 10.24, 0.04), false},
        {"crawling", MakeTestMeteor(160, 100, 162, 100, 10.24, 0.04), false},
        {"off the line", MakeTestMeteor(160, 130, 170, 130, 10.24, 0.04), false},
    };
    for (const Case& c : cases) EXPECT_EQ(MeteorCarriesOn(*held, *c.next), c.joins) << c.name;
}
