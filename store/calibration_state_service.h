#pragma once
// CalibrationStateService: the one writer of each camera's calibration
// lineage, its automatic-recalibration nights and their candidates. Every
// operation checks its arguments, then holds the database mutex until it
// returns and makes its changes in one transaction. The mutex is not
// recursive: never call the service while holding it.
#include "records/camera_config.h"
#include "records/station_cfg.h"
#include "astro/calibration_snapshot.h"
#include "store/calibration_records.h"
#include "store/calibration_state_results.h"
#include "store/night_key.h"
#include "store/recalibration_records.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class DataBase;

class CalibrationStateService {
public:
    // Neither pointer is owned; a null mutex means no locking.
    CalibrationStateService(DataBase* database, std::mutex* databaseMutex);

    // Camera state rows and incarnations.
    // Throws std::invalid_argument for a negative id; storage errors propagate.
    CameraCalibrationState EnsureCalibrationState(int camera_id, int active_calibration_id,
                                                  const std::string& root_fingerprint);
    void EnsureCameraRow(const CameraConfig& camera);
    bool SaveRootLineage(CameraCalibration calibration, const std::string& root_fingerprint,
                         std::string* error = nullptr);
    CalibrationStateResult InvalidateCamera(int camera_id, const std::string& reason, double time,
                                            const CameraConfig* replacement = nullptr);
    std::optional<CameraCalibration> GetCalibration(int calibration_id, std::string* error = nullptr);
    std::optional<CameraCalibrationState> GetCalibrationState(int camera_id, std::string* error = nullptr);
    std::optional<CameraConfig> GetCamera(int camera_id, std::string* error = nullptr);
    // The camera's active calibration row as a checked snapshot; takes no
    // lock beyond the row read.
    bool BuildBaseSnapshot(const CameraConfig& camera, const StationCfg& station, CalibrationSnapshot* out,
                           std::string* error = nullptr);

    // Nights.
    // Throws std::invalid_argument for a negative camera or an empty key.
    CameraAutoCalibrationNight GetOrCreateNight(int camera_id, const std::string& night_key, int base_calibration_id,
                                                const std::string& root_fingerprint, const std::string& solver_type,
                                                int solver_api_minor, double started_at);
    CalibrationStateResult RecordQueueDrop(int night_id, int drop_count);
    CalibrationStateResult BeginNightFinalization(int night_id, double ended_at, int drop_count);
    CalibrationStateResult FinalizeNightWithoutUpdate(int night_id, const std::string& reason, double ended_at);
    // Storage errors propagate.
    std::vector<CameraAutoCalibrationNight> GetRecentNights(int camera_id, int limit);
    std::vector<CameraAutoCalibrationNight> GetOpenNights(int camera_id, int limit, std::string* error = nullptr);

    // Candidates, promotion and activation. The check and the notification
    // run inside the transaction with the mutex held: they must not touch the
    // database.
    CandidateRecordResult RecordCandidate(CameraAutoCalibrationCandidate candidate, int expected_base_calibration_id,
                                          const std::string& expected_root_fingerprint,
                                          const std::function<bool()>& is_still_valid,
                                          const std::function<void()>& on_recorded);
    std::vector<CameraAutoCalibrationCandidate> GetQualifiedCandidates(int night_id, int limit);
    // The camera's candidates of its current incarnation, newest event first;
    // storage errors propagate.
    std::vector<CameraAutoCalibrationCandidate> GetRecentCandidates(int camera_id, int limit);
    CalibrationPromotionResult PromoteCandidate(int night_id, int candidate_id, int expected_base_calibration_id,
                                                const std::string& expected_root_fingerprint,
                                                const std::unordered_map<int, int>& cluster_assignment);
    CalibrationStateResult RecordReportResult(int night_id, const std::string& report_path,
                                              const std::string& report_status);
    CalibrationSwitchResult ActivatePendingCalibration(int camera_id, const std::string& expected_root_fingerprint,
                                                       std::string* reason = nullptr);
    bool CancelPendingCalibration(int camera_id, std::string* reason = nullptr);

    // Manual calibration and rollback. On false, `camera` and `out` are left
    // as they were.
    bool SaveManualCalibration(CameraConfig& camera, CameraCalibration calibration, CalibrationSnapshot snapshot,
                               const std::vector<CameraCalibrationStar>& stars,
                               const std::vector<CameraCalibrationMatch>& matches, CalibrationSnapshot* out,
                               std::string* reason = nullptr);
    CalibrationSwitchResult RollbackCalibration(int camera_id, std::string* reason = nullptr);

private:
    std::unique_lock<std::mutex> Lock() const;
    DataBase& Db() const;

    // The frames every operation runs in (see calibration_state_frame.cpp).
    CalibrationStateResult RunStatusFrame(const char* rolledBackText, const char* persistenceText,
                                          const std::function<bool(CalibrationStateResult&)>& body);
    // The caller holds the lock. True when the body committed; otherwise the
    // body's refusal, `defaultReason` when it left none, or the message of a
    // std::exception goes to `reason`.
    bool RunReasonFrame(const char* defaultReason, std::string& reason, const std::function<bool(std::string&)>& body);

    DataBase* database_;
    std::mutex* database_mutex_;
};
