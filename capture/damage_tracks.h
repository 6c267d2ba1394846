#pragma once
// Telling a camera's tracks from the damage beside them: whether a track is
// the damage's own flicker, and what of a meteor's track the detector
// carried on into the damage near it.
#include "capture/damage_marks.h"
#include "records/meteor.h"

// Begin to end: how far a track moved.
double Travel(const Simd::Motion::Detector::Meteor& m);

// Whether a track is to be taken for the damage marked beside it;
// `pointsEachPicture` when its points name every picture it showed in,
// `streamSize` when the detector sees pictures at the stream's own size.
bool LooksLikeDamage(const DamageMarks& marks, const Simd::Motion::Detector::Meteor& m, bool pointsEachPicture,
                     bool streamSize);

// What a cut took off a track's ends: nothing, pieces wider across its way
// than its streak (which may be the meteor itself that damage struck), or
// a piece off its line.
enum class Cut { kNone, kWider, kOffLine };

// The track without the damage carried onto either end of it, its begin,
// end and span from what is left.
Cut CutStraysOffItsEnds(Simd::Motion::Detector::Meteor& m);
