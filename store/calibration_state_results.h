#pragma once
// Results of the calibration-state operations. Statuses: 0 done, 1 invalid
// request, 2 not found, 3 wrong state, 4 stale, 5 persistence failure (also
// the value until the operation decides), 6 refused by the caller's check.
#include <cstdint>
#include <string>

namespace calibration_status {
constexpr int kOk = 0;
constexpr int kInvalidRequest = 1;
constexpr int kNotFound = 2;
constexpr int kWrongState = 3;
constexpr int kStale = 4;
constexpr int kPersistenceFailure = 5;
constexpr int kRefusedByCheck = 6;
}  // namespace calibration_status

struct CalibrationStateResult {
    int status = calibration_status::kPersistenceFailure;
    std::string reason;  // snake_case, empty on success
};

struct CandidateRecordResult {
    int status = calibration_status::kPersistenceFailure;
    int candidate_id = -1;
};

struct CalibrationPromotionResult {
    int status = calibration_status::kPersistenceFailure;
    int calibration_id = -1;
    std::string reason;
};

// The reason of a refused switch goes to the operation's reason out-parameter;
// calibration_id is -1 unless applied.
struct CalibrationSwitchResult {
    int calibration_id = -1;
    bool applied = false;
};
