#pragma once
// Stored meteors with calibrated sky tracks for the statistics tests and
// benchmark: shower members start 10 to 50 degrees from their shower's
// radiant and move away from it, sporadic ones go anywhere.
#include <cstdint>
#include <random>

#include "records/meteor.h"

class DataBase;

struct SkyShower {
    int32_t iau;
    const char* code;
    double ra_deg, dec_deg;
};
// The showers the generator draws from.
extern const SkyShower kSkyShowers[4];

// Half associated, a third sporadic, the rest unknown (state -1, or state 1
// without a code).
Simd::Motion::Detector::Meteor MakeSkyEvent(std::mt19937& rng, double event_time);

// `count` events evenly over [from, to), in one transaction.
void FillSkyEvents(DataBase& db, double from, double to, int64_t count, uint32_t seed);
