// Automatic-recalibration nights: opening, counting, finalising and listing.
#include "store/calibration_state_rows.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace calibration_rows;
namespace st = calibration_status;

namespace {

// Caps the rows GetOpenNights reads whatever limit its caller passes, so a limit of 500 becomes
// 100. GetRecentNights passes its limit on uncapped.
constexpr int kMaxOpenNights = 100;

// Matches on the incarnation as well as the camera, so nights stored under another incarnation of
// the same camera id are left out. The state row passed in decides which incarnation that is.
std::vector<CameraAutoCalibrationNight> IncarnationNights(sql::Storage& storage, const CameraCalibrationState& state,
                                                          bool openOnly, int limit) {
    sql::Query q;
    q.where = "\"camera_id\" = ? AND \"camera_incarnation_id\" = ?";
    q.args = {state.camera_id, state.incarnation_id};
    // The placeholders are bound by position, so the three states are appended after the camera
    // and incarnation arguments. They are the same states that IsOpenNightState accepts, and the
    // two lists must change together.
    if (openOnly) {
        q.where += " AND \"state\" IN (?, ?, ?)";
        q.args.insert(q.args.end(), {kCollecting, kFinalizing, kPending});
    }
    // The id breaks ties between nights with the same start time, so the limit cuts the list at a
    // repeatable place.
    q.orderBy = "\"started_at\" DESC, \"id\" DESC";
    q.limit = limit;
    return storage.GetAll(CameraAutoCalibrationNightTable(), q);
}

}  // namespace

// Finds the night by camera, current incarnation and night key, and inserts it in the collecting
// state if there is none. An existing night comes back as stored: the base, fingerprint, solver
// and start time passed in are then ignored. Unlike the status-returning methods below, bad
// arguments and storage failures reach the caller as exceptions.
CameraAutoCalibrationNight CalibrationStateService::GetOrCreateNight(int camera_id, const std::string& night_key,
                                                                     int base_calibration_id,
                                                                     const std::string& root_fingerprint,
                                                                     const std::string& solver_type,
                                                                     int solver_api_minor, double started_at) {
    if (camera_id < 0 || night_key.empty()) throw std::invalid_argument("camera and night key are required");
    auto lock = Lock();
    sql::Storage& storage = Db().Storage();
    CameraAutoCalibrationNight night;
    // One transaction, so a failed insert leaves no half-made camera state.
    storage.Transaction([&] {
        // Has to come first, because the incarnation id is part of the night's lookup key. For a
        // camera without a state row this also creates one, with base_calibration_id as its active
        // calibration.
        const CameraCalibrationState state =
            EnsureCalibrationStateRow(storage, camera_id, base_calibration_id, root_fingerprint);
        sql::Query q;
        q.where = "\"camera_id\" = ? AND \"camera_incarnation_id\" = ? AND \"night_key\" = ?";
        q.args = {camera_id, state.incarnation_id, night_key};
        std::vector<CameraAutoCalibrationNight> found = storage.GetAll(CameraAutoCalibrationNightTable(), q);
        if (found.empty()) {
            Run(storage,
                "INSERT INTO \"camera_auto_calibration_night\" (\"camera_id\", \"camera_incarnation_id\", "
                "\"night_key\", \"base_calibration_id\", \"root_fingerprint\", \"state\", \"started_at\", "
                "\"solver_type\", \"solver_api_minor\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {camera_id, state.incarnation_id, night_key, base_calibration_id, root_fingerprint, kCollecting,
                 started_at, solver_type, solver_api_minor});
            // Run returns nothing, so the same query is repeated to fetch the row with its
            // generated id and the columns the insert does not name.
            found = storage.GetAll(CameraAutoCalibrationNightTable(), q);
            if (found.empty()) throw std::runtime_error("night insert failed");
        }
        night = std::move(found.front());
        return true;
    });
    return night;
}

// Adds drop_count to the stored total instead of replacing it, so callers pass the drops since
// their last report. It works while the night is collecting; later drops go in through
// BeginNightFinalization.
CalibrationStateResult CalibrationStateService::RecordQueueDrop(int night_id, int drop_count) {
    if (night_id < 0 || drop_count < 0) return {st::kInvalidRequest, "invalid_queue_drop_request"};
    return RunStatusFrame(
        "queue_drop_transaction_rolled_back", "queue_drop_persistence_failed", [&](CalibrationStateResult& result) {
            sql::Storage& storage = Db().Storage();
            std::optional<CameraAutoCalibrationNight> night = FindNightOrReport(storage, night_id, result);
            if (!night) return false;
            if (night->state != kCollecting) {
                result = {st::kWrongState, "night_not_collecting"};
                return false;
            }
            // The new total is computed from the row read above and not in SQL, so the read and
            // this write must stay in the same frame.
            Run(storage, "UPDATE \"camera_auto_calibration_night\" SET \"queue_drop_count\" = ? WHERE \"id\" = ?",
                {AddClamped(night->queue_drop_count, drop_count), night_id});
            result = {st::kOk, ""};
            return true;
        });
}

// Moves a collecting night to finalizing, the state PromotionBody requires. It may be called again
// on a finalizing night, but drop_count is an increment on both paths: with 3 stored, a call with
// 2 gives 5 and a repeat with 2 gives 7.
CalibrationStateResult CalibrationStateService::BeginNightFinalization(int night_id, double ended_at, int drop_count) {
    if (night_id < 0 || !IsPositiveTime(ended_at) || drop_count < 0)
        return {st::kInvalidRequest, "invalid_finalization_request"};
    return RunStatusFrame(
        "finalization_transaction_rolled_back", "finalization_persistence_failed", [&](CalibrationStateResult& result) {
            sql::Storage& storage = Db().Storage();
            std::optional<CameraAutoCalibrationNight> night = FindNightOrReport(storage, night_id, result);
            if (!night) return false;
            const int32_t drops = AddClamped(night->queue_drop_count, drop_count);
            if (night->state == kFinalizing) {
                // Already begun: the first end time stands.
                Run(storage, "UPDATE \"camera_auto_calibration_night\" SET \"queue_drop_count\" = ? WHERE \"id\" = ?",
                    {drops, night_id});
            } else if (night->state == kCollecting) {
                Run(storage,
                    "UPDATE \"camera_auto_calibration_night\" SET \"state\" = ?, \"ended_at\" = ?, "
                    "\"queue_drop_count\" = ? WHERE \"id\" = ?",
                    {kFinalizing, ended_at, drops, night_id});
            } else {
                // Reached by a pending night and by one already closed; neither can go back to
                // finalizing.
                result = {st::kWrongState, "night_not_collecting"};
                return false;
            }
            result = {st::kOk, ""};
            return true;
        });
}

// Closes a night that produced no new calibration, either straight from collecting or after
// BeginNightFinalization. In the second case ended_at replaces the end time stored there. The drop
// count is left as it is.
CalibrationStateResult CalibrationStateService::FinalizeNightWithoutUpdate(int night_id, const std::string& reason,
                                                                           double ended_at) {
    if (night_id < 0 || !IsPositiveTime(ended_at))
        return {st::kInvalidRequest, "invalid_finalize_without_update_request"};
    return RunStatusFrame("finalize_without_update_transaction_rolled_back",
                          "finalize_without_update_persistence_failed", [&](CalibrationStateResult& result) {
                              sql::Storage& storage = Db().Storage();
                              std::optional<CameraAutoCalibrationNight> night =
                                  FindNightOrReport(storage, night_id, result);
                              if (!night) return false;
                              // A pending night is refused although IsOpenNightState counts it as
                              // open, because it already carries a promoted calibration.
                              // FinalizeOpenNights is the path that closes such nights.
                              if (night->state != kCollecting && night->state != kFinalizing) {
                                  result = {st::kWrongState, "night_not_open"};
                                  return false;
                              }
                              Run(storage,
                                  "UPDATE \"camera_auto_calibration_night\" SET \"state\" = ?, \"final_reason\" = ?, "
                                  "\"ended_at\" = ? WHERE \"id\" = ?",
                                  {kFinalizedNoUpdate, reason, ended_at, night_id});
                              result = {st::kOk, ""};
                              return true;
                          });
}

// Lists nights in whatever state they are, newest first. A camera without a state row has no
// current incarnation to match, so the answer is empty and no state row is created. Storage
// exceptions pass through to the caller.
std::vector<CameraAutoCalibrationNight> CalibrationStateService::GetRecentNights(int camera_id, int limit) {
    if (camera_id < 0 || limit <= 0) return {};
    auto lock = Lock();
    sql::Storage& storage = Db().Storage();
    std::optional<CameraCalibrationState> state = FindState(storage, camera_id);
    if (!state) return {};
    return IncarnationNights(storage, *state, false, limit);
}

// An empty list has two meanings, told apart by error: the text is reset at the start and filled
// when storage throws. Invalid arguments and a camera without state give an empty list with no
// error text.
std::vector<CameraAutoCalibrationNight> CalibrationStateService::GetOpenNights(int camera_id, int limit,
                                                                               std::string* error) {
    SetOut(error, "");
    if (camera_id < 0 || limit <= 0) return {};
    auto lock = Lock();
    try {
        sql::Storage& storage = Db().Storage();
        std::optional<CameraCalibrationState> state = FindState(storage, camera_id);
        if (!state) return {};
        return IncarnationNights(storage, *state, true, std::min(limit, kMaxOpenNights));
    } catch (const std::exception& e) {
        SetOut(error, e.what());
        return {};
    }
}
