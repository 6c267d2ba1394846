// Pending meteors: staging in the chain, release after the hold, rejection
// of chains that outlasted it, the caps and what overflow does.

#include <gtest/gtest.h>

#include "tests/capture/detector/back_half_fixture.h"
#include "tests/capture/detector/detector_test_view.h"

using namespace back_half;

namespace {

// durationLimit is not the hold itself: the hold derived from it has a lower and an upper bound,
// and some values switch it off.
DetectorOptions Hold(double durationLimit) {
    DetectorOptions o = detector_scene::PlainOptions();
    o.DurationLimit = durationLimit;
    return o;
}

// A straight chain of two fragments ending at `lastTime`, `span` s long.
int32_t StraightChain(Bench& b, double lastTime, double span, int firstId = 1) {
    // Eight points with seven equal gaps of span / 7, so the last one falls on lastTime. For span
    // 0.7 and lastTime 2.0 the first fragment starts at 1.3 and the second at 1.7, and x runs on
    // in steps of 10 from 100 to 170 without a break. The second fragment takes firstId + 1, so
    // two chains in one test need first ids at least 2 apart.
    std::vector<ChainPoint> pts = Line(firstId, lastTime - span, span / 7, 4, 100, 100, 10, 0);
    auto more = Line(firstId + 1, lastTime - span + 4 * span / 7, span / 7, 4, 140, 100, 10, 0);
    pts.insert(pts.end(), more.begin(), more.end());
    return b.AddChain(pts).id;
}

TEST(PendingHold, HoldFollowsTheDurationLimit) {
    struct Case {
        double limit;
        double hold;
    };
    // A usable limit is held between 1 and 60 s: 0.2 is raised to 1 and 100 is cut to 60. Zero,
    // negative and non-finite limits all mean no hold.
    for (const Case c : {Case{0, 0}, Case{-3, 0}, Case{INFINITY, 0}, Case{NAN, 0}, Case{0.2, 1}, Case{0.5, 1},
                         Case{10, 10}, Case{100, 60}, Case{120, 60}}) {
        EXPECT_EQ(PendingHoldSeconds(Hold(c.limit)), c.hold) << c.limit;
    }
}

TEST(PendingHold, WithoutAHoldNothingIsStagedButFrameRowsAreWritten) {
    Bench b(Hold(0));
    const int32_t id = StraightChain(b, 2.0, 0.3);
    // False says that the candidate was not taken over. Where staging is on, the result is true
    // even for a candidate that is released or rejected on the spot.
    EXPECT_FALSE(View(b.d).StagePending(id, Bench::Candidate(1, 2)));
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    // Resolution runs with nothing waiting and must still write its row for the frame.
    View(b.d).ResolvePending(2.1, false);
    const auto rows = ReadLines(b.folder / "builtin_pending_v1.tsv");
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows.back().find("\tframe\t"), std::string::npos);
}

TEST(PendingHold, ChainIsReleasedOnceIdleForTheHold) {
    Bench b(Hold(2));
    const int32_t id = StraightChain(b, 2.0, 0.3);
    PendingCandidate c = Bench::Candidate(1, 3, 1.7);
    // A second pointer to the meteor, kept so that the test can later tell that this very object
    // is released and not a copy.
    auto meteor = c.meteor;
    ASSERT_TRUE(View(b.d).StagePending(id, c));
    EXPECT_EQ(View(b.d).pending().pendingCount, 1);
    EXPECT_EQ(View(b.d).pending().frameRefs.size(), 3u);
    // While a candidate waits, the field holds the 1.7 given to the candidate, not the moment of
    // release, which is 4.0 here.
    EXPECT_DOUBLE_EQ(View(b.d).FindChain(id)->pendingDeadline, 1.7);
    // The chain was last seen at 2.0 and the hold is 2 s. At 3.99 it has been idle for too short a
    // time; at 4.0 the hold is exactly reached, and that is enough.
    View(b.d).ResolvePending(3.99, false);
    EXPECT_TRUE(View(b.d).pending().readyMeteors.empty());
    View(b.d).ResolvePending(4.0, false);
    ASSERT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
    EXPECT_EQ(View(b.d).pending().readyMeteors.front(), meteor);
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    // Release frees everything held for the chain: the frame references, the waiting count and the
    // time mark on the chain itself, which goes back to 0.
    EXPECT_TRUE(View(b.d).pending().frameRefs.empty());
    EXPECT_EQ(View(b.d).pending().releasedTotal, 1u);
    EXPECT_DOUBLE_EQ(View(b.d).FindChain(id)->pendingDeadline, 0.0);
    EXPECT_EQ(b.Reasons("accept"), (std::vector<std::string>{"released_after_idle"}));
}

TEST(PendingHold, ChainWithAParentOrAChildWaitsUntilTheLinkIsSettled) {
    Bench b(Hold(2));
    const int32_t id = StraightChain(b, 2.0, 0.3);
    const int32_t child = b.AddChain(Line(9, 2.5, 0.04, 2, 300, 300, 3, 0)).id;
    // The link is stored only in the child, yet it must hold back the parent's meteors too, since
    // the child may still turn out to be part of the same chain.
    View(b.d).FindChain(child)->parent = id;
    ASSERT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 1)));
    // At 10.0 the chain has been idle for 8 s, four times the hold, so only the link can be what
    // keeps it waiting.
    View(b.d).ResolvePending(10.0, false);
    EXPECT_TRUE(View(b.d).pending().readyMeteors.empty());
    // The child has no direction and is past the hold: the link is dropped.
    View(b.d).ResolveChainParents(10.0, false);
    EXPECT_EQ(View(b.d).FindChain(child)->parent, -1);
    // Links are settled first and waiting chains after that. In this order the freed chain can go
    // out at the same frame time.
    View(b.d).ResolvePending(10.0, false);
    EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
}

TEST(PendingParents, ChildThatContinuesItsOnlyParentIsMergedIntoIt) {
    struct Case {
        double childSpeed;
        bool merged;
    };
    // A child twice as fast as its parent still continues it; three times is another thing.
    for (const Case c : {Case{20, true}, Case{40, true}, Case{60, false}}) {
        SCOPED_TRACE(c.childSpeed);
        Bench b(Hold(10));
        // The parent runs from x 80 at 0.0 s to x 100 at 1.0 s, which is the 20 px/s set below.
        MotionChain& parent = b.AddChain(Line(1, 0.0, 0.25, 5, 80, 100, 5, 0));
        parent.dirX = 1;
        parent.speed = 20;
        parent.dirValid = true;
        const int32_t parentId = parent.id;
        // 2 s later, 40 px on: where the parent's motion would have taken it.
        MotionChain& child = b.AddChain(Line(2, 3.0, 0.1, 3, 140, 100, 2, 0));
        // The child's points advance at 20 px/s in all three cases. Only the speed field differs,
        // so it alone decides between merging and parting.
        child.dirX = 1;
        child.speed = c.childSpeed;
        child.dirValid = true;
        child.parent = parentId;
        // The ids are copied out because a merged child no longer exists, and the checks below
        // have to look both chains up again.
        const int32_t childId = child.id;
        ASSERT_TRUE(View(b.d).StagePending(childId, Bench::Candidate(2, 1)));
        View(b.d).ResolveChainParents(3.3, false);
        if (c.merged) {
            EXPECT_EQ(View(b.d).FindChain(childId), nullptr);
            // The parent takes over the child's 3 points beside its own 5, and the waiting meteor
            // moves along with them, so nothing staged is lost in the merge.
            EXPECT_EQ(View(b.d).FindChain(parentId)->points.size(), 8u);
            EXPECT_EQ(View(b.d).FindChain(parentId)->pending.size(), 1u);
        } else {
            // A child that moves too fast is judged a separate chain: the link goes, but the chain
            // is not marked ambiguous. That mark is for links that could not be judged, as in the
            // next test.
            ASSERT_NE(View(b.d).FindChain(childId), nullptr);
            EXPECT_EQ(View(b.d).FindChain(childId)->parent, -1);
            EXPECT_FALSE(View(b.d).FindChain(childId)->ambiguous);
        }
    }
}

TEST(PendingParents, MissingOrDirectionlessParentMakesTheChildAmbiguous) {
    Bench b(Hold(10));
    const int32_t parentId = b.AddChain(Line(1, 0.0, 0.25, 5, 80, 100, 5, 0)).id;  // no direction
    MotionChain& child = b.AddChain(Line(2, 3.0, 0.1, 3, 140, 100, 2, 0));
    child.parent = parentId;
    const int32_t childId = child.id;
    MotionChain& orphan = b.AddChain(Line(3, 3.0, 0.1, 3, 400, 100, 2, 0));
    // No chain has this id. The other child does have a parent, but one without a valid direction
    // to compare with; both must end up the same way.
    orphan.parent = 999;
    const int32_t orphanId = orphan.id;
    View(b.d).ResolveChainParents(3.3, false);
    // The mark matters later: meteors of an ambiguous chain may be released without waiting out
    // the hold.
    for (int32_t id : {childId, orphanId}) {
        EXPECT_TRUE(View(b.d).FindChain(id)->ambiguous);
        EXPECT_EQ(View(b.d).FindChain(id)->parent, -1);
    }
}

TEST(PendingHold, ChainThatOutlastedTheHoldIsRejectedAndLatched) {
    Bench b(Hold(2));
    const int32_t id = StraightChain(b, 5.0, 3.0);
    PendingCandidate c = Bench::Candidate(1, 2);
    auto meteor = c.meteor;
    ASSERT_TRUE(View(b.d).StagePending(id, c));
    // The chain lasted 3 s against a hold of 2 s and is refused at once, though it has been idle
    // for only 0.1 s. Rejection does not wait for idleness.
    View(b.d).ResolvePending(5.1, false);
    EXPECT_TRUE(View(b.d).pending().readyMeteors.empty());
    // A rejected meteor has its frames cleared, which shows here through the second pointer. A
    // released one keeps them.
    EXPECT_TRUE(meteor->frames.empty());
    EXPECT_TRUE(View(b.d).FindChain(id)->durationPending);
    EXPECT_EQ(View(b.d).pending().rejectedTotal, 1u);
    // Once latched, later meteors of the chain are rejected on arrival.
    PendingCandidate later = Bench::Candidate(2, 2);
    // True although the meteor is refused: the call has dealt with it, and nothing is left
    // waiting. The refusal is logged with the same reason as the first one.
    EXPECT_TRUE(View(b.d).StagePending(id, later));
    EXPECT_TRUE(later.meteor->frames.empty());
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    EXPECT_EQ(b.Reasons("reject"), (std::vector<std::string>{"chain_duration_pending", "chain_duration_pending"}));
}

TEST(PendingHold, SingleFragmentChainIsNeverRejectedForDuration) {
    Bench b(Hold(2));
    // Longer than the hold of 2 s, as the rejected chain above was, but made of one fragment.
    // Duration counts against a chain only when it is joined from several.
    const int32_t id = b.AddChain(Line(1, 1.0, 0.5, 8, 100, 100, 10, 0)).id;  // 3.5 s, one fragment
    ASSERT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 1)));
    View(b.d).ResolvePending(20.0, false);
    EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
}

TEST(PendingHold, AmbiguousOrMissingChainReleasesAtOnce) {
    Bench b(Hold(2));
    const int32_t id = StraightChain(b, 2.0, 0.3);
    View(b.d).FindChain(id)->ambiguous = true;
    EXPECT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 1)));
    // No chain has the id 777. The meteor is released and not lost, and the log gives it a reason
    // of its own.
    EXPECT_TRUE(View(b.d).StagePending(777, Bench::Candidate(2, 1)));
    EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 2u);
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    EXPECT_EQ(b.Reasons("accept"),
              (std::vector<std::string>{"pending_ambiguous_release", "pending_missing_chain_release"}));
}

// Once the stream's pace has set in (frames 0.04 s apart), a candidate under
// 5 px a frame in an ambiguous chain waits like any other, so that an
// aircraft's pieces, too many to tell apart, are still refused once they
// outlast the hold (2 s); a meteor's pace is let out at once as before.
TEST(PendingHold, AnAmbiguousChainHoldsACrawlUntilItOutlastsTheHold) {
    struct Case {
        const char* name;
        double speed;  // px/s
        double span;   // s, the chain's
        std::vector<std::string> accepted, rejected;
    };
    const Case cases[] = {
        {"an aircraft's pieces over 3 s", 30, 3.0, {}, {"chain_duration_pending"}},
        {"a slow piece over 0.3 s", 30, 0.3, {"released_after_idle"}, {}},
        {"a meteor", 500, 3.0, {"pending_ambiguous_release"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(Hold(2));
        // The gap history is filled completely, so that the pace of 0.04 s a frame counts as known
        // before the candidate arrives.
        for (size_t i = 0; i < FrameGaps::kKept; ++i) View(b.d).intake().frameGaps.Add(0.04);
        const int32_t id = StraightChain(b, 5.0, c.span);
        View(b.d).FindChain(id)->ambiguous = true;
        PendingCandidate candidate = Bench::Candidate(1, 1, 4.8);
        // Speed times the frame gap gives the step per frame: 30 px/s is 1.2 px and counts as a
        // crawl, while 500 px/s is 20 px and leaves at once, even from a chain of 3 s.
        candidate.meteor->speed = c.speed;
        ASSERT_TRUE(View(b.d).StagePending(id, candidate));
        // At 5.1 the chain of 3 s is refused for its length, while the one of 0.3 s goes on
        // waiting. At 7.0, which is 5.0 plus the hold, the short one is released as idle.
        View(b.d).ResolvePending(5.1, false);
        View(b.d).ResolvePending(7.0, false);  // idle for the hold
        EXPECT_EQ(b.Reasons("accept"), c.accepted);
        EXPECT_EQ(b.Reasons("reject"), c.rejected);
        EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    }
}

TEST(PendingHold, ATimeResetOrABackwardFrameTimeReleasesTheWaitingMeteors) {
    struct Case {
        const char* name;
        double t;
        bool throughReset;  // the frame-time check of a new frame, else the pending resolution
    };
    const Case cases[] = {
        {"clock stepped back", 2.1 - 3600, true},
        {"clock stepped an hour on", 2.1 + 3600, true},
        {"frame time not a number", NAN, true},
        {"frame time before the chain's last point", 1.5, false},
        {"frame time not finite at resolution", INFINITY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(Hold(2));
        const int32_t id = StraightChain(b, 2.0, 0.3);
        PendingCandidate candidate = Bench::Candidate(1, 2, 1.7);
        auto meteor = candidate.meteor;
        ASSERT_TRUE(View(b.d).StagePending(id, candidate));
        MeteorList out;
        if (c.throughReset) {
            // This is the time of the last frame, from which the new time is judged. The reset
            // hands the waiting meteors to the caller's list and drops all chains.
            View(b.d).intake().currentTime = 2.1;
            View(b.d).CheckTimeReset(c.t, out);
            EXPECT_TRUE(View(b.d).chains().chains.empty());
            const auto rows = ReadLines(b.folder / "builtin_pending_v1.tsv");
            ASSERT_FALSE(rows.empty());
            EXPECT_NE(rows.back().find("\ttime_reset\t"), std::string::npos);
        } else {
            // Here no reset takes place. The resolution itself finds the time unusable, either
            // before the chain's last point at 2.0 or not finite, and puts the meteors on the
            // ready list.
            View(b.d).ResolvePending(c.t, false);
            out = View(b.d).pending().readyMeteors;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out.front(), meteor);
        EXPECT_FALSE(out.front()->frames.empty()) << "released whole, not dropped";
        EXPECT_EQ(View(b.d).pending().pendingCount, 0);
        EXPECT_TRUE(View(b.d).pending().frameRefs.empty());
        // Both routes log the same reason, so the log alone does not tell them apart; the
        // time_reset row is written by the reset.
        EXPECT_EQ(b.Reasons("accept"), (std::vector<std::string>{"pending_time_reset_release"}));
    }
}

TEST(PendingHold, AStepWithinTheLimitIsNoReset) {
    Bench b(Hold(2));  // limit max(1.5, 2) x 4 = 8 s
    const int32_t id = StraightChain(b, 2.0, 0.3);
    ASSERT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 2, 1.7)));
    MeteorList out;
    View(b.d).intake().currentTime = 2.1;
    // The step from 2.1 to 10.1 is exactly the limit of 8 s, and only a longer one counts as a
    // reset. Chain and waiting meteor both stay as they are.
    View(b.d).CheckTimeReset(10.1, out);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(View(b.d).FindChain(id), nullptr);
    EXPECT_EQ(View(b.d).pending().pendingCount, 1);
}

TEST(PendingCaps, CapsFollowObjectsAndFrameBuffer) {
    struct Case {
        int32_t objects, frames;
        int64_t chains, meteors, frameCap;
    };
    for (const Case c :
         {Case{32, 20, 32, 64, 80}, Case{1, 5, 1, 16, 64}, Case{0, 100, 1, 16, 240}, Case{50, 30, 32, 64, 120}}) {
        DetectorOptions o = Hold(2);
        o.objectsLimit = c.objects;
        o.FrameBufferCount = c.frames;
        Bench b(o);
        const PendingCaps caps = b.d.Memory().pendingCaps;
        EXPECT_EQ(caps.chains, c.chains);
        EXPECT_EQ(caps.meteors, c.meteors);
        EXPECT_EQ(caps.frames, c.frameCap);
    }
}

TEST(PendingCaps, WithOneChainSlotTheWeakerChainGivesWay) {
    DetectorOptions o = Hold(2);
    o.objectsLimit = 1;
    {
        // The newcomer's chain is longer: the waiting one is released as overflow.
        Bench b(o);
        const int32_t weak = StraightChain(b, 2.0, 0.2, 1);
        const int32_t strong = StraightChain(b, 2.0, 0.6, 3);
        ASSERT_TRUE(View(b.d).StagePending(weak, Bench::Candidate(1, 1)));
        // The only slot is taken. The newcomer's chain spans 0.6 s against 0.2 s, so the waiting
        // meteor is released early to make room; it is not rejected.
        ASSERT_TRUE(View(b.d).StagePending(strong, Bench::Candidate(3, 1)));
        EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
        EXPECT_TRUE(View(b.d).FindChain(weak)->pending.empty());
        EXPECT_EQ(View(b.d).FindChain(strong)->pending.size(), 1u);
        EXPECT_EQ(View(b.d).pending().overflowReleasedTotal, 1u);
    }
    {
        // The newcomer is weaker: it leaves at once, the waiting one stays.
        Bench b(o);
        const int32_t strong = StraightChain(b, 2.0, 0.6, 1);
        const int32_t weak = StraightChain(b, 2.0, 0.2, 3);
        ASSERT_TRUE(View(b.d).StagePending(strong, Bench::Candidate(1, 1)));
        ASSERT_TRUE(View(b.d).StagePending(weak, Bench::Candidate(3, 1)));
        // One meteor is ready here as in the block above, so only the two chains' own pending
        // lists show which of them gave way.
        EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
        EXPECT_EQ(View(b.d).FindChain(strong)->pending.size(), 1u);
        EXPECT_TRUE(View(b.d).FindChain(weak)->pending.empty());
        EXPECT_NE(b.text.str().find("Builtin pending overflow releasing weaker incoming chain="), std::string::npos);
    }
}

TEST(PendingCaps, AChainWithoutAValidDurationIsNotEligibleOnOverflow) {
    DetectorOptions o = Hold(2);
    o.objectsLimit = 1;
    // The chain's first point is at 1.7, so a last time of 1.0 would make it last -0.7 s, and with
    // NaN its length is no number at all. Neither may win a comparison of lengths.
    for (double lastTime : {1.0, double(NAN)}) {
        SCOPED_TRACE(lastTime);
        Bench b(o);
        // Two fragments, but its last observation is not after its first point.
        const int32_t waiting = StraightChain(b, 2.0, 0.3, 1);
        View(b.d).FindChain(waiting)->lastTime = lastTime;
        // One fragment: never eligible, but its 0.3 s are a valid duration.
        const int32_t incoming = b.AddChain(Line(5, 1.7, 0.1, 4, 300, 300, 10, 0)).id;
        ASSERT_TRUE(View(b.d).StagePending(waiting, Bench::Candidate(1, 1)));
        ASSERT_TRUE(View(b.d).StagePending(incoming, Bench::Candidate(5, 1)));
        // Neither is eligible, so the longer one stays: the waiting chain gives way.
        EXPECT_TRUE(View(b.d).FindChain(waiting)->pending.empty());
        EXPECT_EQ(View(b.d).FindChain(incoming)->pending.size(), 1u);
        EXPECT_EQ(View(b.d).pending().overflowReleasedTotal, 1u);
    }
}

TEST(PendingCaps, OversizedOrSurplusCandidatesLeaveWithoutStaging) {
    DetectorOptions o = Hold(2);
    o.FrameBufferCount = 5;  // frame cap 64
    Bench b(o);
    const int32_t id = StraightChain(b, 2.0, 0.3);
    // First in its chain and over the frame cap alone: released at once.
    EXPECT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 65)));
    EXPECT_EQ(View(b.d).pending().readyMeteors.size(), 1u);
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    // A waiting chain's second candidate that would pass the frame cap is
    // dropped; no counter moves.
    ASSERT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 40)));
    // 40 waiting frames and 30 more make 70, over the cap of 64, though either candidate would fit
    // alone.
    PendingCandidate surplus = Bench::Candidate(2, 30);
    const uint64_t staged = View(b.d).pending().stagedTotal, overflow = View(b.d).pending().overflowReleasedTotal;
    EXPECT_TRUE(View(b.d).StagePending(id, surplus));
    // A surplus candidate loses its frames like a rejected meteor, while the oversized first one
    // above was released. The one already waiting keeps all its 40 references.
    EXPECT_TRUE(surplus.meteor->frames.empty());
    EXPECT_EQ(View(b.d).pending().pendingCount, 1);
    EXPECT_EQ(View(b.d).pending().stagedTotal, staged);
    EXPECT_EQ(View(b.d).pending().overflowReleasedTotal, overflow);
    EXPECT_EQ(View(b.d).pending().frameRefs.size(), 40u);
    EXPECT_EQ(b.Reasons("reject"), (std::vector<std::string>{"pending_overflow_dropped"}));
}

TEST(PendingFrames, SharedFramesAreCountedOnceAndFreedWithTheLastHolder) {
    // Each chain leaves either released (idle for the hold of 2 s) or rejected
    // (longer than the hold); either way its frames are freed.
    for (const bool firstRejected : {false, true}) {
        SCOPED_TRACE(firstRejected ? "rejected, then released" : "released, then rejected");
        Bench b(Hold(2));
        // The first chain is due at 4.0 in both cases: either idle since 2.0 for the full hold, or
        // 3 s long and therefore refused.
        const int32_t a = StraightChain(b, firstRejected ? 4.0 : 2.0, firstRejected ? 3.0 : 0.3, 1);
        const int32_t c = StraightChain(b, 4.0, 0.3, 3);
        PendingCandidate first = Bench::Candidate(1, 2);
        PendingCandidate second = Bench::Candidate(3, 1);
        second.meteor->frames.push_back(first.meteor->frames.front());  // one frame in both
        ASSERT_TRUE(View(b.d).StagePending(a, first));
        ASSERT_TRUE(View(b.d).StagePending(c, second));
        // Two frames each, one of them shared, make three distinct ones.
        EXPECT_EQ(View(b.d).pending().frameRefs.size(), 3u);
        View(b.d).ResolvePending(4.0, false);
        EXPECT_TRUE(View(b.d).FindChain(a)->pending.empty());
        ASSERT_EQ(View(b.d).FindChain(c)->pending.size(), 1u);
        // Only the first chain's own second frame is freed. The shared one has to stay as long as
        // the second chain still holds it.
        EXPECT_EQ(View(b.d).pending().frameRefs.size(), 2u);
        if (!firstRejected) {
            // The second chain runs on past the hold.
            MotionChain& longer = *View(b.d).FindChain(c);
            // The second chain began at 3.7, so a last point at 6.0 makes it 2.3 s long and it is
            // refused. Without this point it would be idle for 2 s at that time and be released.
            // The point and lastTime are changed together to keep the chain consistent.
            longer.points.push_back({6.0, 200, 100, 4});
            longer.lastTime = 6.0;
        }
        View(b.d).ResolvePending(6.0, false);
        EXPECT_TRUE(View(b.d).pending().frameRefs.empty());
        EXPECT_EQ(View(b.d).pending().pendingCount, 0);
        // Whichever chain leaves first, the totals are one of each, so neither way out may count
        // twice or leave a frame behind.
        EXPECT_EQ(View(b.d).pending().releasedTotal, 1u);
        EXPECT_EQ(View(b.d).pending().rejectedTotal, 1u);
    }
}

TEST(PendingFinish, FinishReleasesWaitingMeteorsAndClearDiscardsThem) {
    Bench b(Hold(2));
    const int32_t id = StraightChain(b, 2.0, 0.3);
    ASSERT_TRUE(View(b.d).StagePending(id, Bench::Candidate(1, 1)));
    View(b.d).intake().currentTime = 2.1;
    // At 2.1 the chain has been idle for only 0.1 s. Finish does not wait for the hold and returns
    // the meteor to the caller.
    EXPECT_EQ(b.d.Finish().size(), 1u);
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);

    const int32_t again = StraightChain(b, 3.0, 0.3, 5);
    ASSERT_TRUE(View(b.d).StagePending(again, Bench::Candidate(5, 1)));
    // Clear returns no meteors: what was waiting is gone, along with the chains and the frame
    // references. The log line with the numbers discarded is the only trace of it.
    b.d.Clear();
    EXPECT_EQ(View(b.d).pending().pendingCount, 0);
    EXPECT_TRUE(View(b.d).chains().chains.empty());
    EXPECT_TRUE(View(b.d).pending().frameRefs.empty());
    EXPECT_NE(b.text.str().find("Builtin Clear discarding pending state chains=1 meteors=1"), std::string::npos);
}

}  // namespace
