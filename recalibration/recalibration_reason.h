/*
 * Fixes the numeric codes for the outcome of a recalibration attempt and declares the lookup that
 * gives their text. The code type is a plain 32-bit integer rather than an enum, so the compiler
 * accepts other numbers too and the lookup has to cope with them. The values run from 0 to 25
 * without gaps because the lookup uses them as table indexes.
 */
#pragma once
// Why a saved event was turned away from automatic recalibration. Only the
// texts leave the service (candidate rows, quality JSON, log lines).

#include <cstdint>

using RecalibrationReason = std::int32_t;

namespace recalibration_reason {
inline constexpr RecalibrationReason kNone = 0;
inline constexpr RecalibrationReason kNoBaseCalibration = 1;
inline constexpr RecalibrationReason kResolutionMismatch = 2;
inline constexpr RecalibrationReason kUnsupportedSolver = 3;
inline constexpr RecalibrationReason kUnsupportedStarExtractor = 4;
inline constexpr RecalibrationReason kCatalogUnavailable = 5;
inline constexpr RecalibrationReason kQueueFull = 6;
inline constexpr RecalibrationReason kMaskedFraction = 7;
inline constexpr RecalibrationReason kBackgroundTooBright = 8;
inline constexpr RecalibrationReason kBackgroundUnstable = 9;
inline constexpr RecalibrationReason kSaturated = 10;
inline constexpr RecalibrationReason kTooFewStars = 11;
inline constexpr RecalibrationReason kPoorStarShape = 12;
inline constexpr RecalibrationReason kPoorGridCoverage = 13;
inline constexpr RecalibrationReason kTooFewMatches = 14;
inline constexpr RecalibrationReason kSolverFailed = 15;
inline constexpr RecalibrationReason kSolverInvariantViolation = 16;
inline constexpr RecalibrationReason kTooFewInliers = 17;
inline constexpr RecalibrationReason kPoorInlierRatio = 18;
inline constexpr RecalibrationReason kInsufficientImprovement = 19;
inline constexpr RecalibrationReason kCenterShiftExceeded = 20;
inline constexpr RecalibrationReason kEdgeShiftExceeded = 21;
inline constexpr RecalibrationReason kPersistenceFailed = 22;
inline constexpr RecalibrationReason kTransitionPersistenceFailed = 23;
inline constexpr RecalibrationReason kFinalizationTimeout = 24;
// Highest code, and the one StopNow presets on tasks still queued at a stop. A further code would
// take 26 and needs its text at the same place in kNames.
inline constexpr RecalibrationReason kShutdownCancelled = 25;
}  // namespace recalibration_reason

// Static text of a code; 15 and every unknown code give "solver_failed".
const char* RecalibrationReasonName(RecalibrationReason code);
