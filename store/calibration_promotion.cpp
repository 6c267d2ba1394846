// Promotion of a night's chosen candidate into a pending stored calibration.
#include "astro/skyfit_json.h"
#include "store/calibration_state_rows.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/promotion_solution.h"
#include "store/schema.h"

#include <algorithm>
#include <map>

using namespace calibration_rows;
namespace st = calibration_status;
using nlohmann::json;

namespace {

constexpr double kPi = 3.141592653589793;

// Turns a refusal text into the status callers see. A text missing from the table becomes kStale,
// as happens with PromoteCandidate's "promotion_failed", so a new refusal in PromotionBody needs
// an entry here unless stale is the right answer.
int StatusOfReason(const std::string& reason) {
    static const std::map<std::string, int> kStatus = {
        {"night_not_found", st::kNotFound},
        {"candidate_not_found", st::kNotFound},
        {"night_not_finalizing", st::kWrongState},
        {"candidate_not_qualified", st::kWrongState},
        {"finalization_token_changed", st::kStale},
        {"calibration_state_changed", st::kStale},
        {"invalid_candidate_payload", st::kInvalidRequest},
        {"invalid_cluster_assignment", st::kInvalidRequest},
        {"solver_invariant_violation", st::kInvalidRequest},
        {"promotion_persistence_failed", st::kPersistenceFailure},
    };
    auto it = kStatus.find(reason);
    return it == kStatus.end() ? st::kStale : it->second;
}

// Applied to the chosen candidate and to every member of a cluster assignment, so neither can
// bring in a row from another night or camera. The status comparison is case-sensitive.
bool IsQualifiedOf(const CameraAutoCalibrationCandidate& c, const CameraAutoCalibrationNight& night) {
    return c.night_id == night.id && c.camera_id == night.camera_id && c.status == "Qualified";
}

// Scales, lens and photometry must be the base's; only the pointing and the
// fit figures may move.
bool InvariantsHold(const PromotionSolution& candidate, const PromotionSolution& base,
                    const CameraAutoCalibrationCandidate& row, const CameraAutoCalibrationNight& night,
                    const CameraCalibration& baseRow, const CameraCalibrationState& state,
                    const std::string& candidateRoot) {
    // The reference time is compared exactly, so the solution must carry the event's own time
    // without rounding. The base's fingerprint must be non-empty and equal to the night's, and the
    // state's and candidate's must equal the night's too, which rules out an empty value in all
    // four. Image sizes must be positive and identical: a 1280x720 candidate cannot replace a
    // 1920x1080 base.
    return IsSolutionFinite(candidate) && IsSolutionFinite(base) && SameFixedTerms(candidate, base) &&
           candidate.converged && candidate.ref_time_unix == row.event_time && night.camera_id == baseRow.camera_id &&
           baseRow.image_width > 0 && baseRow.image_height > 0 && baseRow.image_width == row.image_width &&
           baseRow.image_height == row.image_height && !baseRow.root_fingerprint.empty() &&
           baseRow.root_fingerprint == night.root_fingerprint && state.root_fingerprint == night.root_fingerprint &&
           candidateRoot == night.root_fingerprint;
}

// An empty map is valid and means no cluster ids are to be written. Otherwise it must contain the
// chosen candidate, and one negative number, unknown member or unqualified member rejects the
// whole map. This runs before the updates, so a rejected map leaves no cluster id behind.
bool ValidClusterAssignment(sql::Storage& storage, const std::unordered_map<int, int>& assignment, int candidate_id,
                            const CameraAutoCalibrationNight& night) {
    if (assignment.empty()) return true;
    if (!assignment.count(candidate_id)) return false;
    for (const auto& [member, cluster] : assignment) {
        if (member < 0 || cluster < 0) return false;
        std::optional<CameraAutoCalibrationCandidate> c = FindCandidate(storage, member);
        if (!c || !IsQualifiedOf(*c, night)) return false;
    }
    return true;
}

// Takes the fit from the candidate's solution, the image and event details from its row, and the
// lineage from the base. The root fingerprint is copied and not recomputed, so it stays the same
// through successive promotions while parent_calibration_id moves on to the latest base. The
// caller fills created_at, and the id comes from the insert.
CameraCalibration PromotedCalibration(const PromotionSolution& c, const CameraAutoCalibrationCandidate& k,
                                      const CameraCalibration& b, const json& solutionDocument) {
    CameraCalibration n;
    n.camera_id = k.camera_id;
    n.model = DistortionModelName(c.type);
    n.rms_px = c.rms_px;
    n.rms_arcsec = c.rms_arcsec;
    n.center_ra = c.ra0_rad;
    n.center_dec = c.dec0_rad;
    // The column holds degrees while the solution holds radians: pi/2 is stored as 90.
    // ReadSolutionColumns does the reverse.
    n.roll_deg = c.roll_rad * 180.0 / kPi;
    n.scale_x = c.scale_x;
    n.scale_y = c.scale_y;
    n.ref_time = c.ref_time_unix;
    n.inliers = c.inliers;
    n.total = c.total;
    // The strict handler throws on invalid UTF-8 instead of replacing bytes. That would happen
    // outside PromotionBody's own try blocks, so PromoteCandidate would report it as a persistence
    // failure.
    n.params_json = SolutionObject(solutionDocument).dump(-1, ' ', false, json::error_handler_t::strict);
    n.mag_lev = c.mag_lev;
    n.vignetting_coeff = c.vignetting_coeff;
    n.mag_lev_stddev = c.mag_lev_stddev;
    n.gamma_est = c.gamma_est;
    n.color_term = c.color_term;
    n.photom_valid = c.photom_valid ? 1 : 0;
    // Marks the row as automatic, which makes ParseCalibrationSnapshot insist on a root
    // fingerprint. InvariantsHold has already required the base's to be non-empty.
    n.auto_generated = 1;
    n.parent_calibration_id = b.id;
    n.root_fingerprint = b.root_fingerprint;
    n.source_kind = "event_stack";
    n.source_event_id = k.event_id;
    n.source_image_path = k.image_path;
    n.image_width = k.image_width;
    n.image_height = k.image_height;
    n.quality_json = k.quality_json;
    return n;
}

// Every match names one of the candidate's observations.
void CheckMatchesKnown(const std::vector<CameraCalibrationStar>& stars,
                       const std::vector<CameraCalibrationMatch>& matches) {
    // Compares obs_id because neither record has a row id yet. The exception is turned into
    // "invalid_candidate_payload" by PromotionBody.
    for (const CameraCalibrationMatch& m : matches) {
        auto sameObservation = [&](const CameraCalibrationStar& s) { return s.obs_id == m.obs_id; };
        const bool known = std::any_of(stars.begin(), stars.end(), sameObservation);
        if (!known) throw std::invalid_argument("match references missing observation");
    }
}

// Holds references to PromoteCandidate's arguments, so it must not outlive that call. A negative
// expected_base_id or an empty expected_root switches off that part of the token check.
struct PromotionRequest {
    int night_id;
    int candidate_id;
    int expected_base_id;
    const std::string& expected_root;
    const std::unordered_map<int, int>& clusters;
};

// The transaction's body: the new calibration's id, or -1 with the refusal.
int PromotionBody(sql::Storage& storage, const PromotionRequest& request, std::string& refusal) {
    // The -1 makes the transaction callback return false, and the text becomes the reason
    // PromoteCandidate reports.
    auto refuse = [&](const char* text) {
        refusal = text;
        return -1;
    };
    std::optional<CameraAutoCalibrationNight> night = FindNight(storage, request.night_id);
    if (!night) return refuse("night_not_found");
    if (night->state != kFinalizing) return refuse("night_not_finalizing");
    // Guards against a caller that decided on older data. With a night based on calibration 12,
    // expecting 11 is refused, while -1 skips the comparison.
    if ((request.expected_base_id >= 0 && request.expected_base_id != night->base_calibration_id) ||
        (!request.expected_root.empty() && request.expected_root != night->root_fingerprint))
        return refuse("finalization_token_changed");

    std::optional<CameraAutoCalibrationCandidate> candidate = FindCandidate(storage, request.candidate_id);
    if (!candidate) return refuse("candidate_not_found");
    if (!IsQualifiedOf(*candidate, *night)) return refuse("candidate_not_qualified");

    std::optional<CameraCalibrationState> state = FindState(storage, night->camera_id);
    std::optional<CameraCalibration> base = FindCalibration(storage, night->base_calibration_id);
    // The night's base was fixed when the night was created, so a switch of the active calibration
    // since then ends the promotion: base 12 with active 13 is refused. A pending id of 0 or more
    // means another calibration is already waiting, and the state row has room for one.
    if (!state || !base || base->id != state->active_calibration_id || state->pending_calibration_id >= 0)
        return refuse("calibration_state_changed");

    PromotionSolution baseSolution;
    PromotionSolution candidateSolution;
    json solutionDocument;
    json details;
    try {
        // Either solution can throw here, so a base row that cannot be read is reported with the
        // same reason as a bad candidate.
        baseSolution = ReadBaseCalibrationSolution(*base);
        solutionDocument = json::parse(candidate->solution_json);
        candidateSolution = ReadCandidateSolution(solutionDocument);
        details = json::parse(candidate->details_json);
    } catch (const std::exception&) {
        return refuse("invalid_candidate_payload");
    }
    // A reference into solutionDocument, which must stay alive and unchanged while it is in use.
    const auto& candidateRoot = solutionDocument.at("root_fingerprint").get_ref<const std::string&>();
    if (!InvariantsHold(candidateSolution, baseSolution, *candidate, *night, *base, *state, candidateRoot))
        return refuse("solver_invariant_violation");
    if (!ValidClusterAssignment(storage, request.clusters, request.candidate_id, *night))
        return refuse("invalid_cluster_assignment");

    // Both lists are decoded and cross-checked before the first write, so a bad payload is refused
    // while there is nothing to undo.
    std::vector<CameraCalibrationStar> stars;
    std::vector<CameraCalibrationMatch> matches;
    try {
        stars = ReadCandidateObservations(details);
        matches = ReadCandidateMatches(details);
        CheckMatchesKnown(stars, matches);
    } catch (const std::exception&) {
        return refuse("invalid_candidate_payload");
    }

    // The first write. From here on a failure is an exception, not a refusal.
    for (const auto& [member, cluster] : request.clusters)
        Run(storage, "UPDATE \"camera_auto_calibration_candidate\" SET \"cluster_id\" = ? WHERE \"id\" = ?",
            {cluster, member});

    CameraCalibration promoted = PromotedCalibration(candidateSolution, *candidate, *base, solutionDocument);
    promoted.created_at = DatabaseTimestamp(storage);
    // The star and match rows, the state and the night all need this id, so the insert has to
    // precede them. An id that does not fit 32 bits throws and abandons the promotion.
    const int32_t id = NarrowRowId(storage.Insert(CameraCalibrationTable(), promoted));
    InsertStarsAndMatches(storage, id, stars, matches);

    // The new calibration becomes pending; the active one and the camera's binding are not
    // touched. Until this field is negative again, further promotions for the camera are refused.
    state->pending_calibration_id = id;
    state->updated_at = DatabaseTimestamp(storage);
    storage.Update(CameraCalibrationStateTable(), *state);

    // The reason and report columns are written back with the values read above. The night moves
    // to pending, which still counts as open.
    Run(storage,
        "UPDATE \"camera_auto_calibration_night\" SET \"state\" = ?, \"selected_candidate_id\" = ?, "
        "\"promoted_calibration_id\" = ?, \"final_reason\" = ?, \"report_path\" = ?, \"report_status\" = ? "
        "WHERE \"id\" = ?",
        {kPending, request.candidate_id, id, night->final_reason, night->report_path, night->report_status,
         request.night_id});
    return id;
}

}  // namespace

// Runs PromotionBody in one transaction under the lock and sorts the outcome into committed,
// refused or thrown. Only a committed run returns a calibration id.
CalibrationPromotionResult CalibrationStateService::PromoteCandidate(
    int night_id, int candidate_id, int expected_base_calibration_id, const std::string& expected_root_fingerprint,
    const std::unordered_map<int, int>& cluster_assignment) {
    if (night_id < 0 || candidate_id < 0) return {st::kInvalidRequest, -1, "invalid_promotion_request"};

    const PromotionRequest request{night_id, candidate_id, expected_base_calibration_id, expected_root_fingerprint,
                                   cluster_assignment};
    int newId = -1;
    std::string reason;
    {
        auto lock = Lock();
        try {
            std::string refusal;
            const bool committed = Db().Storage().Transaction([&] {
                newId = PromotionBody(Db().Storage(), request, refusal);
                return newId >= 0;
            });
            // Also covers a transaction that reports false after the body produced an id. The
            // refusal is then empty, the general reason is used, and the id is cleared so that it
            // is not taken for success below.
            if (!committed) {
                newId = -1;
                reason = refusal.empty() ? "promotion_failed" : refusal;
            }
        } catch (const std::exception&) {
            // The body may have set an id before the exception arose, for example during the
            // commit. Without the reset the check below would report success.
            newId = -1;
            reason = "promotion_persistence_failed";
        }
    }
    if (newId >= 0) return {st::kOk, newId, ""};
    return {StatusOfReason(reason), -1, reason};
}
