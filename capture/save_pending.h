#pragma once
// Meteors handed to the meteor saver whose record it has not finished yet.
// The saver writes a meteor's id, picture and video on its own thread; a
// reader that finds the meteor no longer pending sees those writes complete.
#include "records/meteor.h"

void MarkSavePending(const Simd::Motion::Detector::Meteor* meteor);
// After the saver's last write to the record, whatever the outcome.
void ClearSavePending(const Simd::Motion::Detector::Meteor* meteor);
bool IsSavePending(const Simd::Motion::Detector::Meteor* meteor);
