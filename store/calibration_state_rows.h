#pragma once
// Row helpers of the calibration-state service. None takes a lock or opens a
// transaction: callers hold the database mutex and run them inside theirs.
#include "records/camera_config.h"
#include "store/calibration_records.h"
#include "store/calibration_state_results.h"
#include "store/recalibration_records.h"
#include "store/sql/storage.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class DataBase;

namespace calibration_rows {

// Night states.
inline constexpr const char* kCollecting = "Collecting";
inline constexpr const char* kFinalizing = "Finalizing";
inline constexpr const char* kPending = "Pending";
inline constexpr const char* kActivated = "Activated";
inline constexpr const char* kFinalizedNoUpdate = "FinalizedNoUpdate";

bool IsOpenNightState(const std::string& state);

// Unix seconds after 1970-01-01 00:00:00.
inline bool IsPositiveTime(double t) {
    return std::isfinite(t) && t > 0.0;
}

// Night counters stay within 0 to 2147483647 whatever they are raised by.
inline int32_t AddClamped(int32_t stored, int64_t added) {
    const int64_t sum = static_cast<int64_t>(stored) + added;
    return static_cast<int32_t>(sum < 0 ? 0 : sum > INT32_MAX ? INT32_MAX : sum);
}

// Writes an optional text out-parameter.
inline void SetOut(std::string* out, const std::string& text) {
    if (out) *out = text;
}

// Reads by key; empty when there is no such row.
std::optional<CameraCalibrationState> FindState(sql::Storage& storage, int camera_id);
std::optional<CameraAutoCalibrationNight> FindNight(sql::Storage& storage, int night_id);
std::optional<CameraAutoCalibrationCandidate> FindCandidate(sql::Storage& storage, int candidate_id);
std::optional<CameraCalibration> FindCalibration(sql::Storage& storage, int calibration_id);
std::optional<CameraConfig> FindCamera(sql::Storage& storage, int camera_id);

// The night, or status 2 "night_not_found" written to `result`.
std::optional<CameraAutoCalibrationNight> FindNightOrReport(sql::Storage& storage, int night_id,
                                                            CalibrationStateResult& result);

// Stores a calibration's stars, then its matches, in the given order.
void InsertStarsAndMatches(sql::Storage& storage, int calibration_id, const std::vector<CameraCalibrationStar>& stars,
                           const std::vector<CameraCalibrationMatch>& matches);

// Runs one statement that returns no rows, with bound arguments.
void Run(sql::Storage& storage, const std::string& sql, const std::vector<sql::Value>& args);

int32_t NarrowRowId(int64_t rowid);

// The state row of the camera, inserted (new incarnation) when missing and
// given a new incarnation when its own is empty.
CameraCalibrationState EnsureCalibrationStateRow(sql::Storage& storage, int camera_id, int active_id,
                                                 const std::string& root_fingerprint);

// Inserts a state row naming every column; the caller reads it back.
void InsertStateRow(sql::Storage& storage, const CameraCalibrationState& state);

// Writes the calibration into the camera row; throws "camera_not_found".
void BindCameraCalibration(sql::Storage& storage, int camera_id, const CameraCalibration& calibration);

// Copies a calibration's figures into the record's binding fields.
void SetCameraBinding(CameraConfig& camera, const CameraCalibration& calibration);
void ClearCameraBinding(CameraConfig& camera);

// Closes every open night of that incarnation as "FinalizedNoUpdate".
void FinalizeOpenNights(sql::Storage& storage, int camera_id, const std::string& incarnation_id,
                        const std::string& reason, double ended_at);

// 32 lowercase hexadecimal digits from SQLite's random source.
std::string NewIncarnationId();

// The database's current time, UTC, "YYYY-MM-DD HH:MM:SS".
std::string DatabaseTimestamp(sql::Storage& storage);

}  // namespace calibration_rows
