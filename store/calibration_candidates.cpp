// Candidates of a night and the report outcome of its promoted one.
#include "store/calibration_state_rows.h"
#include "store/canonical_path.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"

#include <algorithm>

using namespace calibration_rows;
namespace st = calibration_status;

namespace {

constexpr int kMaxQualifiedCandidates = 4097;
constexpr const char* kQualified = "Qualified";
constexpr const char* kRejected = "Rejected";

// A rejected candidate needs only its two ids. A qualified one must also carry both JSON texts,
// and any other status is refused.
bool ValidCandidate(const CameraAutoCalibrationCandidate& c) {
    if (c.night_id < 0 || c.camera_id < 0) return false;
    if (c.status == kRejected) return true;
    return c.status == kQualified && !c.solution_json.empty() && !c.details_json.empty();
}

// The token is the base the caller measured against; -1 and "" are unchecked.
bool TokenMatches(const CameraAutoCalibrationNight& night, int expectedBaseId, const std::string& expectedRoot) {
    // With a night on base 7, an expected base of 7 or -1 passes and 8 fails; the root is compared
    // separately, so both given parts must agree.
    if (expectedBaseId >= 0 && expectedBaseId != night.base_calibration_id) return false;
    return expectedRoot.empty() || expectedRoot == night.root_fingerprint;
}

}  // namespace

// Inserts the candidate, raises the night's counters and asks the caller for a last confirmation,
// all inside one transaction. Each refusal sets its status before returning false, so the caller
// can tell a missing night, a stale base and a wrong state apart.
CandidateRecordResult CalibrationStateService::RecordCandidate(CameraAutoCalibrationCandidate candidate,
                                                               int expected_base_calibration_id,
                                                               const std::string& expected_root_fingerprint,
                                                               const std::function<bool()>& is_still_valid,
                                                               const std::function<void()>& on_recorded) {
    CandidateRecordResult result;
    if (!ValidCandidate(candidate)) {
        result.status = st::kInvalidRequest;
        return result;
    }
    // The database assigns the id; one supplied by the caller is ignored.
    candidate.id = -1;
    if (!candidate.image_path.empty()) candidate.image_path = CanonicalPathText(candidate.image_path);
    // Rejected rows keep no solution or details, even if the caller sent them.
    if (candidate.status == kRejected) {
        candidate.solution_json.clear();
        candidate.details_json.clear();
    }

    auto lock = Lock();
    try {
        const bool committed = Db().Storage().Transaction([&] {
            sql::Storage& storage = Db().Storage();
            std::optional<CameraAutoCalibrationNight> night = FindNight(storage, candidate.night_id);
            if (!night) {
                result.status = st::kNotFound;
                return false;
            }
            if (night->camera_id != candidate.camera_id) {
                result.status = st::kStale;
                return false;
            }
            // Candidates are still accepted while a night is being finalized, but not once it has
            // reached another state such as pending or activated.
            if (night->state != kCollecting && night->state != kFinalizing) {
                result.status = st::kWrongState;
                return false;
            }
            if (!TokenMatches(*night, expected_base_calibration_id, expected_root_fingerprint)) {
                result.status = st::kStale;
                return false;
            }
            result.candidate_id = NarrowRowId(storage.Insert(CameraAutoCalibrationCandidateTable(), candidate));
            const bool qualified = candidate.status == kQualified;
            // The new counts come from the night row read in this transaction, under the lock.
            // Counts of 10 processed, 6 qualified and 4 rejected become 11, 7 and 4 for a
            // qualified candidate, or 11, 6 and 5 for a rejected one.
            Run(storage,
                "UPDATE \"camera_auto_calibration_night\" SET \"processed_count\" = ?, \"qualified_count\" = ?, "
                "\"rejected_count\" = ? WHERE \"id\" = ?",
                {AddClamped(night->processed_count, 1),
                 qualified ? AddClamped(night->qualified_count, 1) : night->qualified_count,
                 qualified ? night->rejected_count : AddClamped(night->rejected_count, 1), night->id});
            // Runs after the writes but before the final check and the commit, so it does not yet
            // mean that the candidate is kept.
            if (on_recorded) on_recorded();
            bool stillValid = false;
            try {
                // A missing check or one that throws counts as "no longer valid". Asking this late
                // catches a change that happened while the rows were being written.
                stillValid = is_still_valid && is_still_valid();
            } catch (...) {
                stillValid = false;
            }
            if (!stillValid) {
                // The id is reset as well, because the insert above had already filled it for a
                // row that will not be committed.
                result = {st::kRefusedByCheck, -1};
                return false;
            }
            result.status = st::kOk;
            return true;
        });
        // The lambda sets the ok status before the commit takes place, so a commit that fails must
        // replace it. Refusals keep the status they set.
        if (!committed && result.status == st::kOk) result = {st::kPersistenceFailure, -1};
    } catch (...) {
        result = {st::kPersistenceFailure, -1};
    }
    return result;
}

// Returns the oldest events first, with the id settling equal times, so the order is repeatable. A
// standard exception gives an empty list, which the caller cannot tell from a night without
// qualified candidates.
std::vector<CameraAutoCalibrationCandidate> CalibrationStateService::GetQualifiedCandidates(int night_id, int limit) {
    if (limit <= 0) return {};
    auto lock = Lock();
    try {
        sql::Query q;
        q.where = "\"night_id\" = ? AND \"status\" = ?";
        q.args = {night_id, kQualified};
        q.orderBy = "\"event_time\", \"id\"";
        // Even a larger request is held to the maximum; a limit of 10 stays 10.
        q.limit = std::min(limit, kMaxQualifiedCandidates);
        return Db().Storage().GetAll(CameraAutoCalibrationCandidateTable(), q);
    } catch (const std::exception&) {
        return {};
    }
}

// Newest events first, qualified and rejected alike. A camera without a state row has no current
// incarnation and gives an empty list; database exceptions pass on to the caller.
std::vector<CameraAutoCalibrationCandidate> CalibrationStateService::GetRecentCandidates(int camera_id, int limit) {
    if (camera_id < 0 || limit <= 0) return {};
    auto lock = Lock();
    sql::Storage& storage = Db().Storage();
    std::optional<CameraCalibrationState> state = FindState(storage, camera_id);
    if (!state) return {};
    sql::Query q;
    // The subquery keeps only nights of the camera's present incarnation, so candidates measured
    // before its basis was replaced do not appear.
    q.where =
        "\"camera_id\" = ? AND \"night_id\" IN (SELECT \"id\" FROM \"camera_auto_calibration_night\" "
        "WHERE \"camera_id\" = ? AND \"camera_incarnation_id\" = ?)";
    q.args = {camera_id, camera_id, state->incarnation_id};
    q.orderBy = "\"event_time\" DESC, \"id\" DESC";
    q.limit = limit;
    return storage.GetAll(CameraAutoCalibrationCandidateTable(), q);
}

CalibrationStateResult CalibrationStateService::RecordReportResult(int night_id, const std::string& report_path,
                                                                   const std::string& report_status) {
    // Status and path must fit together: a generated report needs a path, and a failed one must
    // not have any.
    const bool validStatus = (report_status == "generated" && !report_path.empty()) ||
                             (report_status == "report_generation_failed" && report_path.empty());
    if (night_id < 0 || !validStatus) return {st::kInvalidRequest, "invalid_report_result"};
    return RunStatusFrame(
        "report_result_transaction_rolled_back", "report_result_persistence_failed",
        [&](CalibrationStateResult& result) {
            sql::Storage& storage = Db().Storage();
            // On a missing night the helper receives the result to report the refusal in, so
            // nothing is set here.
            if (!FindNightOrReport(storage, night_id, result)) return false;
            Run(storage,
                "UPDATE \"camera_auto_calibration_night\" SET \"report_status\" = ?, \"report_path\" = ? "
                "WHERE \"id\" = ?",
                {report_status, report_path, night_id});
            result = {st::kOk, ""};
            return true;
        });
}
