// Motion chains: how new objects find the chain they continue, chain
// merging and eviction, and the insect filter over reassembled fragments.

#include <gtest/gtest.h>

#include "capture/detector/track_matching.h"
#include "tests/capture/detector/back_half_fixture.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace back_half;

namespace {

TEST(ChainAssignment, ShortGapContinuationJoinsAndInheritsTheConfirmedStart) {
    struct Case {
        bool confirmed;
        double expectedStart;
    };
    for (const Case c : {Case{true, 0.5}, Case{false, 1.2}}) {
        Bench b;
        MotionChain& chain = b.AddChain(Line(7, 0.8, 0.04, 6, 80, 100, 4, 0));
        const int32_t id = chain.id;
        // End 0.2 s old at (100,100) moving right at 100 px/s; the newcomer
        // is 8 px beyond the extrapolated (120,100), in the same direction.
        b.AddEnd(id, 100, 100, 1.0, 0.5, c.confirmed, 1, 0, 100);
        auto o = b.NewObject(Box(128, 100), 1.2);
        EXPECT_EQ(o->chainId, id);
        EXPECT_FALSE(View(b.d).FindChain(id)->ended);
        EXPECT_DOUBLE_EQ(o->startTime, c.expectedStart);
    }
}

// Pictures withheld as damaged between a chain's end and a newcomer: what
// moved across them is unknown, and damage left standing where a meteor
// ended took the meteor's chain, so no chain is continued across them.
TEST(ChainAssignment, AChainIsNotContinuedAcrossWithheldPictures) {
    struct Case {
        const char* name;
        double restart;  // when differencing restarted after withheld pictures
        bool joins;
    };
    for (const Case c : {Case{"none withheld", -1e9, true}, Case{"withheld before the end", 0.95, true},
                         Case{"withheld after the end", 1.1, false}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        const int32_t id = b.AddChain(Line(7, 0.8, 0.04, 6, 80, 100, 4, 0)).id;
        b.AddEnd(id, 100, 100, 1.0, 0.5, true, 1, 0, 100);
        View(b.d).intake().restartTime = c.restart;
        auto o = b.NewObject(Box(128, 100), 1.2);
        EXPECT_EQ(o->chainId == id, c.joins);
    }
}

// Pictures shown just before withheld ones can be decoded from the damaged
// picture: a blob that joined a meteor's chain there was damage as often as
// not, and failed the meteor with the chain's shape. It leaves the chain when
// differencing restarts; what joined long before stays.
TEST(ChainAssignment, WhatJoinedAChainJustBeforeWithheldPicturesLeavesIt) {
    struct Case {
        const char* name;
        double restart;
        bool stays;
    };
    for (const Case c :
         {Case{"withheld just after it joined", 1.28, false}, Case{"withheld a second later", 2.2, true}}) {
        SCOPED_TRACE(c.name);
        Bench b;
        const int32_t id = b.AddChain(Line(7, 0.8, 0.04, 6, 80, 100, 4, 0)).id;
        b.AddEnd(id, 100, 100, 1.0, 0.5, true, 1, 0, 100);
        auto o = b.NewObject(Box(128, 100), 1.2);
        ASSERT_EQ(o->chainId, id);
        View(b.d).tracking().objects.push_back(o);
        View(b.d).intake().restartTime = c.restart;
        View(b.d).LeaveChainsBeforeRestart();
        EXPECT_EQ(o->chainId == id, c.stays);
        EXPECT_NE(View(b.d).FindChain(id), nullptr);  // the meteor's own chain is kept
    }
}

TEST(ChainAssignment, TwoShortGapCandidatesNeedAClearWinner) {
    // Ends without direction score distance / radius (60 px): 12 px is 0.2.
    struct Case {
        int64_t secondX;
        int64_t secondHalfWidth;
        bool joinsFirst;
    };
    for (const Case c : {Case{115, 2, false}, Case{124, 24, true}}) {
        SCOPED_TRACE(c.secondX);
        Bench b;
        const int32_t first = b.AddChain(Line(1, 0.5, 0.04, 3, 90, 100, 1, 0)).id;
        const int32_t second = b.AddChain(Line(2, 0.5, 0.04, 3, 90, 130, 1, 0)).id;
        b.AddEnd(first, 112, 100, 1.1, 0.9, true);
        TrackEnd& e = b.AddEnd(second, c.secondX, 100, 1.1, 0.9, true);
        e.rect = {c.secondX - c.secondHalfWidth, 90, c.secondX + c.secondHalfWidth, 110};
        auto o = b.NewObject(Box(100, 100), 1.2);
        if (c.joinsFirst) {
            EXPECT_EQ(o->chainId, first);
        } else {
            ASSERT_GE(o->chainId, 0);
            EXPECT_NE(o->chainId, first);
            EXPECT_NE(o->chainId, second);
            EXPECT_TRUE(View(b.d).FindChain(o->chainId)->ambiguous);
        }
    }
}

TEST(ChainAssignment, ChainHeldForItsDurationTakesTheNewcomerFirst) {
    struct Case {
        double secondLast;
        bool tie;
    };
    for (const Case c : {Case{1.05, false}, Case{1.0, true}}) {
        SCOPED_TRACE(c.tie);
        Bench b;
        MotionChain& held = b.AddChain(Line(1, 0.5, 0.1, 6, 60, 100, 1, 0));
        held.durationPending = true;
        const int32_t heldId = held.id;
        MotionChain& other = b.AddChain(Line(2, 0.5, 0.1, 6, 60, 130, 1, 0));
        other.durationPending = c.tie;
        other.lastTime = c.secondLast;
        const int32_t otherId = other.id;
        b.AddEnd(heldId, 104, 100, 1.0, 0.4, true);
        b.AddEnd(otherId, 106, 100, 1.0, 0.4, true);
        auto o = b.NewObject(Box(100, 100), 1.2);
        if (c.tie) {
            ASSERT_GE(o->chainId, 0);
            EXPECT_NE(o->chainId, heldId);
            EXPECT_NE(o->chainId, otherId);
            EXPECT_TRUE(View(b.d).FindChain(o->chainId)->durationPending);
        } else {
            EXPECT_EQ(o->chainId, heldId);
            EXPECT_FALSE(View(b.d).FindChain(heldId)->ended);
        }
        EXPECT_DOUBLE_EQ(o->startTime, 1.2);  // no start taken over from a held chain
    }
}

// A newcomer 0.3 s after a chain's end, 12 px from it: a meteor's chain
// (500 px/s) is not continued at that crawl, whether its end comes from a
// track that has ended or from a member still tracked; an aircraft's chain
// (30 px/s) and a meteor's piece where its flight leads still are. A second
// member in the chain's points changes none of that: an aircraft's chain
// whose points alternate with a crawling piece's 85 px away is still slow,
// and a meteor's chain whose last points are a crawling piece's still fast.
TEST(ChainAssignment, AFastChainIsNotContinuedAtACrawl) {
    enum Second { kNone, kAlternating, kSeenLast };
    struct Case {
        const char* name;
        int dy;             // px a frame, frames 0.04 s apart
        bool liveMember;    // the end is a tracked member's, not a recorded track end
        int64_t newcomerY;  // the chain ends at y = 400
        bool joins;
        Second second = kNone;  // a crawling second member's points in the chain
    };
    const Case cases[] = {
        {"meteor, ended track", -20, false, 412, false},
        {"meteor, tracked member", -20, true, 412, false},
        {"aircraft, ended track", -1, false, 412, true},
        {"meteor, where its flight leads", -20, false, 250, true},
        {"aircraft with a piece alternating", -1, true, 412, true, kAlternating},
        {"meteor with a crawling piece seen last", -20, true, 412, false, kSeenLast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (size_t i = 0; i < FrameGaps::kKept; ++i) View(b.d).intake().frameGaps.Add(0.04);
        const int y0 = 400 - 6 * c.dy;
        std::vector<ChainPoint> points;
        for (const ChainPoint& p : Line(1, 0.76, 0.04, 7, 500, y0, 0, c.dy)) {
            if (c.second == kAlternating) points.push_back({p.time - 0.02, 415, p.y, 2});
            points.push_back(p);
        }
        if (c.second == kSeenLast)
            for (int i = 1; i <= 2; ++i) points.push_back({1.0 + 0.01 * i, 488, 400 + i, 2});
        MotionChain& chain = b.AddChain(points);
        chain.dirValid = true;
        chain.dirX = 0;
        chain.dirY = c.dy < 0 ? -1 : 1;
        chain.speed = std::abs(c.dy) / 0.04;
        const int32_t id = chain.id;
        if (c.liveMember) {
            auto member = std::make_shared<Object>();
            member->id = 1;
            member->state = kMoving;
            member->chainId = id;
            member->trajectory.push_back(std::make_shared<MovingRegion>(3, Box(500, 400), 0, 1.0));
            View(b.d).tracking().objects.push_back(member);
        } else {
            TrackEnd& e = b.AddEnd(id, 500, 400, 1.0, 0.76, true, 0, chain.dirY, chain.speed);
            e.pace = chain.speed;
        }
        auto o = b.NewObject(Box(500, c.newcomerY), 1.3);
        EXPECT_EQ(o->chainId == id, c.joins);
    }
}

TEST(ChainAssignment, SingleLongGapCandidateStartsAChildChain) {
    Bench b;
    const int32_t old = b.AddChain(Line(1, 0.0, 0.04, 6, 60, 100, 8, 0)).id;
    b.AddEnd(old, 100, 100, 1.0, 0.0, true, 1, 0, 20);
    // 2 s later, 40 px further along: beyond the short-gap window of 1.5 s.
    auto o = b.NewObject(Box(140, 100), 3.0);
    ASSERT_GE(o->chainId, 0);
    EXPECT_NE(o->chainId, old);
    EXPECT_EQ(View(b.d).FindChain(o->chainId)->parent, old);
    EXPECT_DOUBLE_EQ(o->startTime, 3.0);
}

TEST(ChainAssignment, RadiusAndAngleSettingsSwitchMatchingModes) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.persistenceAngleTol = 0;  // pure radius tests, no long-gap matches
    TrackEnd e;
    e.x = 100;
    e.y = 100;
    e.dirX = 1;
    e.speed = 20;
    e.dirValid = true;
    EXPECT_TRUE(MatchesTrackEnd(o, {100, 160}, e, 0.1, 0.5, 0));  // 60 px, against the direction
    EXPECT_FALSE(MatchesTrackEnd(o, {100, 161}, e, 0.1, 0.5, 0));
    EXPECT_FALSE(IsPersistenceMatch(o, {140, 100}, e, 2.0));

    o = detector_scene::PlainOptions();
    o.PersistenceSearchRadius = 0;
    Bench off(o);
    const int32_t id = off.AddChain(Line(1, 0.5, 0.04, 3, 90, 100, 1, 0)).id;
    off.AddEnd(id, 100, 100, 1.1, 0.9, true);
    EXPECT_EQ(off.NewObject(Box(101, 100), 1.2)->chainId, -1);
}

TEST(ChainAssignment, ChainLimitIsClampedAndAFullListOfActiveChainsRefuses) {
    struct Case {
        int32_t limit;
        int expected;
    };
    for (const Case c : {Case{10, 32}, Case{0, 128}, Case{-5, 128}, Case{5000, 1024}}) {
        DetectorOptions o = detector_scene::PlainOptions();
        o.MotionChainLimit = c.limit;
        Bench b(o);
        int made = 0;
        // Chains that are not ended can be neither pruned nor evicted.
        while (View(b.d).CreateChain(false) >= 0 && made < 2000) ++made;
        EXPECT_EQ(made, c.expected) << c.limit;
    }
}

TEST(ChainEviction, AmbiguousShortChainsGoFirstAndParentsAreKept) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.MotionChainLimit = 32;
    Bench b(o);
    for (int i = 0; i < 32; ++i) b.AddChain(Line(i, 1.0, 0.04, 4, 10 * i, 50, 3, 0));
    View(b.d).chains().chains[5].ambiguous = true;
    View(b.d).chains().chains[9].ambiguous = true;
    View(b.d).chains().chains[9].points.resize(2);  // shorter duration
    View(b.d).chains().chains[9].lastTime = View(b.d).chains().chains[9].points.back().time;
    View(b.d).chains().chains[20].parent = View(b.d).chains().chains[9].id;  // chain 9 is now a protected parent
    const int32_t fifth = View(b.d).chains().chains[5].id;
    // The list is full and none of its chains is idle long enough to prune.
    EXPECT_GE(View(b.d).CreateChain(false), 0);
    EXPECT_EQ(View(b.d).FindChain(fifth), nullptr);
    EXPECT_EQ(View(b.d).chains().chains.size(), 32u);
    EXPECT_NE(b.text.str().find("Builtin motion-chain capacity evict chain="), std::string::npos);
    // Only ambiguous chains may make room for an ambiguous one; 9 is protected.
    EXPECT_LT(View(b.d).CreateChain(true), 0);
    EXPECT_EQ(View(b.d).chains().chains.size(), 32u);
}

TEST(ChainMerge, SourceIsFoldedIntoTargetAndEveryReferenceFollows) {
    Bench b;
    MotionChain& a = b.AddChain(Line(1, 1.0, 0.04, 4, 10, 10, 5, 0));
    const int32_t aId = a.id;
    const int32_t kId = b.AddChain(Line(2, 1.3, 0.04, 4, 40, 10, 5, 0)).id;
    const int32_t childId = b.AddChain(Line(3, 2.0, 0.04, 2, 90, 10, 5, 0)).id;
    View(b.d).FindChain(childId)->parent = kId;
    View(b.d).FindChain(kId)->pending.push_back(Bench::Candidate(2, 1, 1.3));
    View(b.d).FindChain(kId)->pendingDeadline = 1.3;
    b.AddEnd(kId, 55, 10, 1.42, 1.3, true);

    EXPECT_TRUE(View(b.d).MergeChains(aId, aId, true));
    EXPECT_FALSE(View(b.d).FindChain(aId)->ambiguous);
    EXPECT_FALSE(View(b.d).MergeChains(aId, 999, false));

    ASSERT_TRUE(View(b.d).MergeChains(aId, kId, false));
    EXPECT_EQ(View(b.d).FindChain(kId), nullptr);
    const MotionChain& m = *View(b.d).FindChain(aId);
    ASSERT_EQ(m.points.size(), 8u);
    EXPECT_TRUE(std::is_sorted(m.points.begin(), m.points.end(),
                               [](const ChainPoint& x, const ChainPoint& y) { return x.time < y.time; }));
    EXPECT_EQ(m.objectIds, (std::vector<int32_t>{1, 2}));
    EXPECT_DOUBLE_EQ(m.lastTime, 1.42);
    EXPECT_EQ(m.pending.size(), 1u);
    EXPECT_DOUBLE_EQ(m.pendingDeadline, 1.3);
    EXPECT_EQ(View(b.d).FindChain(childId)->parent, aId);
    EXPECT_EQ(View(b.d).tracking().trackEnds.back().chainId, aId);
    EXPECT_TRUE(m.ended);
}

// Two fragments of a wandering thing at 1920 x 1080, 12 points over 300 px,
// zig-zagging 30 px either side of the start-to-end line when `wobble`.
struct InsectPair {
    Bench b;
    int32_t first = -1, second = -1;
    std::shared_ptr<Simd::Motion::Detector::Meteor> waiting;

    explicit InsectPair(bool wobble) {
        std::vector<ChainPoint> a, c;
        for (int i = 0; i < 12; ++i) {
            const ChainPoint p{1.0 + i * 0.05 + (i >= 6 ? 0.1 : 0.0), 100 + i * 27,
                               400 + (wobble ? (i % 2 ? 30 : -30) : 0), i < 6 ? 1 : 2};
            (i < 6 ? a : c).push_back(p);
        }
        first = b.AddChain(a).id;
        second = b.AddChain(c).id;
        PendingCandidate cand = Bench::Candidate(2, 2, 1.6);
        waiting = cand.meteor;
        View(b.d).FindChain(second)->pending.push_back(cand);
        View(b.d).pending().pendingCount = 1;
    }
};

TEST(InsectFilter, WanderingFragmentsAreReassembledAndTheirMeteorRejected) {
    InsectPair p(true);
    View(p.b.d).ReassembleInsectChains(5.0, true, 2.0);
    EXPECT_EQ(View(p.b.d).FindChain(p.second), nullptr);
    const MotionChain* merged = View(p.b.d).FindChain(p.first);
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->points.size(), 12u);
    EXPECT_TRUE(merged->pending.empty());
    EXPECT_EQ(View(p.b.d).pending().pendingCount, 0);
    EXPECT_EQ(View(p.b.d).pending().rejectedTotal, 1u);
    EXPECT_TRUE(p.waiting->frames.empty());
    EXPECT_TRUE(p.waiting->trajectory.empty());
    EXPECT_NE(p.b.text.str().find("Builtin cached trajectory reassembled as insect: chain="), std::string::npos);
    EXPECT_EQ(p.b.Reasons("reject"), (std::vector<std::string>{"chain_reassembled_shape_pending"}));
}

TEST(InsectFilter, StraightFragmentsOrBottomRowsOrAnUndueFilterLeaveChainsAlone) {
    {
        InsectPair p(false);
        View(p.b.d).ReassembleInsectChains(5.0, true, 2.0);
        EXPECT_NE(View(p.b.d).FindChain(p.second), nullptr);
        EXPECT_EQ(View(p.b.d).pending().pendingCount, 1);
    }
    {
        InsectPair p(true);
        View(p.b.d).FindChain(p.first)->points[2].y = 901;
        View(p.b.d).ReassembleInsectChains(5.0, true, 2.0);
        EXPECT_NE(View(p.b.d).FindChain(p.second), nullptr);
    }
    {
        // Not the final pass and no waiting chain idle for the hold yet.
        InsectPair p(true);
        View(p.b.d).ReassembleInsectChains(2.0, false, 2.0);
        EXPECT_NE(View(p.b.d).FindChain(p.second), nullptr);
        View(p.b.d).ReassembleInsectChains(3.7, false, 2.0);
        EXPECT_EQ(View(p.b.d).FindChain(p.second), nullptr);
    }
}

}  // namespace
