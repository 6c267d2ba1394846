#pragma once
// A camera fixed on its mount through one night: the base calibration and
// candidates whose pointing is the mount's at their event time, turned by
// chosen amounts, as the per-event solve stores them.

#include <vector>

#include "recalibration/night_consensus.h"

namespace consensus_night {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr double kNightStart = 1765750000.0;  // Unix seconds, a night at the station below

StationCfg Station();
ProjectionContext ContextAt(double unix_time);
CalibrationSnapshot Base();

// The base pointing carried to `event_time`, then turned: roll and a move of
// the axis in declination, both in radians.
SkyFitSolution MountedSolution(const CalibrationSnapshot& base, double event_time, double roll_turn,
                               double dec_turn = 0.0);

NightConsensusCandidate Candidate(const CalibrationSnapshot& base, int id, int event_id, double event_time,
                                  double roll_turn, double validation_rms = 0.5);

}  // namespace consensus_night
