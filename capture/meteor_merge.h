#pragma once
// Joining a meteor that the detector reported in two pieces.
#include "records/meteor.h"

// True when `next` continues `pending`: it starts within 1 s after the
// pending one ends, close to it and heading the same way, at a pace not
// wholly unlike the pending one's.
bool MeteorContinues(const Simd::Motion::Detector::Meteor& pending, const Simd::Motion::Detector::Meteor& next);

// The stricter test for a piece that may be damage: `next` starts after
// `pending` ends, at its pace and along its line, where the flight would be
// after the gap.
bool MeteorCarriesOn(const Simd::Motion::Detector::Meteor& pending, const Simd::Motion::Detector::Meteor& next);

// Joins `next` into `pending`: the span from the earlier start to the later
// end, with their points, the trajectory in time order, box, length and
// speed; the frames of both in time order, each frame once.
void MergeMeteor(Simd::Motion::Detector::Meteor& pending, const Simd::Motion::Detector::Meteor& next);

// True when `next` only repeats `earlier`: its flight lies within the earlier
// one's time span and every point of it along the earlier track at about the
// same moment, or on its way between two of its points then (one wandering
// blob the detector followed twice, or frames that came late followed apart).
// Such a piece adds nothing to the event.
bool MeteorRepeats(const Simd::Motion::Detector::Meteor& earlier, const Simd::Motion::Detector::Meteor& next);
