#pragma once
// Where a camera withheld damaged pictures, and whether a track lies beside
// such a stretch. A decoder does not flag every damaged picture: in the
// pictures around a flagged one the damage it did not flag still flickers
// in a block or two and drifts with the blocks' motion, which the detector
// can take for a short, slow track. Detection thread only; no allocation.
#include <array>
#include <cstddef>

struct DamageMarks {
    // How far before a track's start and after its end a withheld stretch
    // still counts. Damage lasts until the stream's next key picture (a
    // second or two), and a link that damages packets now and then also
    // damages some that the decoder cannot flag (bits changed into other
    // valid codes): those strike at any moment around what it flagged, and
    // leave the same short tracks.
    static constexpr double kBefore = 5.0;
    static constexpr double kAfter = 5.0;
    // A track beside damage seen in only this many pictures that travels
    // less than this is not told apart from the damage: a coding block (16
    // pixels) and a little more, flickering between two pictures. A short
    // meteor moves as little but shows in three or four; and on a link that
    // damages a picture every second or so every track lies beside damage.
    static constexpr size_t kLeastTravelMostPoints = 2;
    static constexpr double kLeastTravelPx = 20.0;
    // Nor is one a little longer that crawls, or that jumps and then hardly
    // moves (its speed from one point to the next differing by more than
    // kUnevenSpeedRatio): damage drifts a block or two with the blocks'
    // motion, where a meteor's piece of that length passes in a few frames
    // at a pace that varies less, even cut by withheld pictures.
    static constexpr double kSlowTravelPx = 32.0;
    static constexpr double kSlowPxPerSecond = 100.0;
    static constexpr double kUnevenSpeedRatio = 8.0;
    // A track of at most kFewPoints beside damage whose pieces are mostly
    // wider across its path than this (detection-image pixels) is taken for
    // blocks of damage: a meteor's streak is a few pixels wide. So is one of
    // up to kFewPointsStanding that also stood still for a picture, as a
    // meteor never does. So is one of up to kStandingEachPlace that stood
    // still at every place it showed at.
    static constexpr size_t kFewPoints = 3;
    static constexpr size_t kFewPointsStanding = 5;
    static constexpr size_t kStandingEachPlace = 12;
    static constexpr double kWideAcrossPx = 7.0;
    // A track of at most kSparseMostPoints beside damage that shows in fewer
    // than kSeenShareMin of the pictures over its span in which the detector
    // could have seen it is taken for the damage: a meteor shows in nearly
    // every one, damage flickers in and out of a few.
    static constexpr size_t kSparseMostPoints = 12;
    static constexpr double kSeenShareMin = 0.5;
    // A track of under kCodedMostTravelPx beside damage whose change from
    // the picture before, over its pieces, steps at the coding blocks' edges
    // more than kCodedEdgeRatio times as much as inside them is taken for
    // blocks decoded from wrong data. A longer one is kept: most of a
    // picture's bits go to a moving meteor, so damage often strikes it.
    static constexpr double kCodedEdgeRatio = 1.5;
    static constexpr double kCodedMostTravelPx = 64.0;
    // Beside damage the detector can carry a meteor's track on into the
    // damage near either end of it. A piece more than kStrayAcrossPx across
    // the track's way so far, and kStrayWiderRatio times wider across it
    // than any piece before, is a block of damage, not the streak; so is a
    // piece after a gap (a step kStrayGapSteps times the shortest so far)
    // off the line of a way at least kStrayLineLeastPx long, by more than
    // kStrayOffLinePx and than kStrayOffLineShare of its jump: a meteor
    // carries on along its line across withheld pictures.
    static constexpr double kStrayAcrossPx = 14.0;
    static constexpr double kStrayWiderRatio = 3.0;
    static constexpr double kStrayGapSteps = 2.5;
    static constexpr double kStrayLineLeastPx = 30.0;
    static constexpr double kStrayOffLinePx = 8.0;
    static constexpr double kStrayOffLineShare = 0.15;
    // A track of at most kLeftBehindMostPoints beside damage is taken for
    // the damage when, one or two pictures after its end, its pieces' places
    // still differ from the picture before its start by kLeftBehindShare or
    // more of what its pieces did: blocks decoded from wrong data stay wrong
    // until the next key picture, where a meteor leaves the sky as it was.
    static constexpr size_t kLeftBehindMostPoints = 4;
    static constexpr double kLeftBehindShare = 0.6;

    // Pictures were withheld between the frames at `from` and `to`
    // (seconds, on the detection clock); a stream's first picture is marked
    // alone, as damage before any flagged is marked by nothing else, and so
    // is a picture the camera let go but marked as damaged unflagged.
    void Note(double from, double to);
    // Whether a withheld stretch lies within kBefore before `start` to
    // kAfter after `end`.
    bool Beside(double start, double end) const;
    // Whether a track of `points` points and `travel` pixels over `start`
    // .. `end` is to be taken for the damage beside it; `uneven` when its
    // speed from one point to the next varies more than one object's does.
    bool Suspect(double start, double end, size_t points, double travel, bool uneven) const {
        const bool crawls = travel < kSlowPxPerSecond * (end - start);
        const bool flickers = points <= kLeastTravelMostPoints && travel < kLeastTravelPx;
        return (flickers || (travel < kSlowTravelPx && (crawls || uneven))) && Beside(start, end);
    }

    // A picture at `t` reached the detector with one before it to compare
    // with (not where its comparison restarted).
    void NotePicture(double t);
    // How many such pictures lie within `from` .. `to`, of the newest kept.
    size_t PicturesWithin(double from, double to) const;

    struct Stretch {
        double from = 0.0, to = 0.0;
    };
    // The newest stretches, oldest overwritten: enough for a track's span and
    // the hold before it is saved at the worst damage seen (several
    // stretches a second).
    std::array<Stretch, 64> stretches{};
    size_t count = 0;  // stored, at most the array's size
    size_t next = 0;   // where the next one goes
    // The newest pictures' times: a track's span and its hold at 50
    // pictures a second. Older spans count fewer pictures, and their
    // tracks are kept.
    std::array<double, 1024> pictures{};
    size_t picture_count = 0;
    size_t next_picture = 0;
};
