/*
 * Turns the result of solving one event frame into a flat database row, and such a row back into
 * the input for a night's consensus. Figures travel in plain columns, while the solution, the
 * details and the frame quality are packed as JSON text. A rejected row carries no solution, so
 * only qualified rows can make the way back.
 */
#include "recalibration/candidate_record.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "report/candidate_solution.h"

namespace {

using nlohmann::json;

std::string Compact(const json& value) {
    // Invalid UTF-8 in a star name must not lose the row.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json QualityJson(const EventFrameAnalysis& analysis) {
    return {{"accepted", analysis.accepted},
            {"reason", RecalibrationReasonName(analysis.reason)},
            {"masked_fraction", analysis.masked_fraction},
            {"background_median", analysis.background_median},
            {"background_mad", analysis.background_mad},
            {"saturated_fraction", analysis.saturated_fraction}};
}

// Matches refer to observations and catalog stars by id, so the three arrays must be stored
// together to be readable later.
json DetailsJson(const EventSolveResult& solve) {
    json observations = json::array();
    for (const StarObservation& o : solve.observations) {
        observations.push_back({{"id", o.id},
                                {"x", o.x},
                                {"y", o.y},
                                {"raw_x", o.raw_x},
                                {"raw_y", o.raw_y},
                                {"flux", o.flux},
                                {"fwhm", o.fwhm},
                                {"snr", o.snr},
                                {"manual", o.manual},
                                {"locked", o.locked},
                                {"quality", o.quality}});
    }
    json catalog = json::array();
    for (const CatalogStar& c : solve.catalog_stars) {
        catalog.push_back({{"id", c.hr},
                           {"name", c.name},
                           {"ra", c.ra_rad},
                           {"dec", c.dec_rad},
                           {"mag", c.vmag},
                           {"bv", c.bv},
                           {"color", c.rgb}});
    }
    json matches = json::array();
    for (std::size_t i = 0; i < solve.matches.size(); ++i) {
        const StarMatch& m = solve.matches[i];
        // Residuals belong to matches by index. With 5 matches and 3 residuals, the last two
        // matches are written with zeros, so a zero can also mean that no residual was given.
        StarResidual r{0.0, 0.0, 0.0, 0.0};
        if (i < solve.residuals.size()) r = solve.residuals[i];
        matches.push_back({{"obs_id", m.obs_id},
                           {"catalog_id", m.cat_id},
                           {"weight", m.weight},
                           {"residual_dx", r.dx},
                           {"residual_dy", r.dy},
                           {"residual_px", r.radial_err_px},
                           {"residual_arcsec", r.angular_err_arcsec}});
    }
    json flags = json::array();
    for (std::uint8_t f : solve.validation_flags) flags.push_back(static_cast<unsigned>(f));
    return {{"observations", std::move(observations)},
            {"catalog", std::move(catalog)},
            {"matches", std::move(matches)},
            {"validation_flags", std::move(flags)}};
}

// Clamps instead of wrapping: a count of 3000000000 is stored as 2147483647, not as a negative
// number.
int32_t CountOf(std::size_t n) {
    return static_cast<int32_t>(std::min<std::size_t>(n, INT32_MAX));
}

}  // namespace

// Figures are copied for rejected results too, so the row still shows how the frame and the solve
// turned out. The caller's override reason takes precedence over the solver's own verdict.
CameraAutoCalibrationCandidate BuildCandidateRecord(const EventRecalibrationTask& task, const CalibrationSnapshot& base,
                                                    int32_t night_id, const EventRecalibrationProcessResult& result,
                                                    RecalibrationReason override_reason) {
    const EventRecalibrationRequest& request = task.request;
    const EventFrameAnalysis& analysis = result.analysis;
    const EventSolveResult& solve = result.solve;
    const EventSolveFigures& f = solve.figures;
    CameraAutoCalibrationCandidate c;
    c.night_id = night_id;
    c.camera_id = request.camera_id;
    c.event_id = request.event_id;
    c.event_time = request.event_time;
    c.image_path = request.image_path;
    c.image_width = static_cast<int32_t>(std::min<uint64_t>(request.gray.width, INT32_MAX));
    c.image_height = static_cast<int32_t>(std::min<uint64_t>(request.gray.height, INT32_MAX));
    c.masked_fraction = analysis.masked_fraction;
    c.background_median = analysis.background_median;
    c.background_mad = analysis.background_mad;
    c.saturated_fraction = analysis.saturated_fraction;
    c.detected_star_count = CountOf(solve.observations.size());
    c.match_count = CountOf(solve.matches.size());
    c.inlier_count = f.inlier_count;
    c.inlier_ratio = f.inlier_ratio;
    c.grid_cell_count = f.grid_cell_count;
    c.base_validation_rms_px = f.base_validation_rms_px;
    c.train_rms_px = f.train_rms_px;
    c.validation_rms_px = f.validation_rms_px;
    c.validation_p90_px = f.validation_p90_px;
    c.validation_max_px = f.validation_max_px;
    c.center_shift_px = f.center_shift_px;
    c.edge_shift_px = f.edge_shift_px;
    c.rank_score = f.rank_score;
    // Both conditions are needed. An accepted solve with an override becomes "Rejected" under the
    // override's name; without an override, a solve that was not accepted is rejected under its
    // own reason.
    const bool qualified = override_reason == recalibration_reason::kNone && solve.accepted;
    if (qualified) {
        c.status = "Qualified";
    } else {
        c.status = "Rejected";
        c.reject_reason =
            RecalibrationReasonName(override_reason != recalibration_reason::kNone ? override_reason : solve.reason);
    }
    c.quality_json = Compact(QualityJson(analysis));
    if (qualified) {
        // The fingerprint of the base calibration is stored beside the solution, so the consensus
        // input can tell which calibration the solution started from.
        c.solution_json =
            Compact(json{{"root_fingerprint", base.root_fingerprint}, {"solution", WriteSolutionJson(solve.solution)}});
        c.details_json = Compact(DetailsJson(solve));
    }
    return c;
}

// Needs a row with a solution: parsing the empty text of a rejected row throws, as does a missing
// or non-string fingerprint. Callers must pass qualified rows or handle the exception.
NightConsensusCandidate MakeNightConsensusCandidate(const CameraAutoCalibrationCandidate& row) {
    NightConsensusCandidate c;
    c.id = row.id;
    c.event_id = row.event_id;
    c.event_time = row.event_time;
    c.image_width = row.image_width;
    c.image_height = row.image_height;
    c.solution = ParseCandidateSolution(row.solution_json);
    EventSolveFigures& f = c.figures;
    f.inlier_count = row.inlier_count;
    // Raises the counts where needed so that inliers <= matches <= eligible stars holds whatever
    // the row contains. With 12 inliers, 10 matches and 8 detected stars, both matches and
    // eligible stars become 12.
    f.match_count = std::max(row.match_count, row.inlier_count);
    f.eligible_star_count = std::max(row.detected_star_count, f.match_count);
    f.grid_cell_count = row.grid_cell_count;
    f.inlier_ratio = row.inlier_ratio;
    f.train_rms_px = row.train_rms_px;
    f.base_validation_rms_px = row.base_validation_rms_px;
    f.validation_rms_px = row.validation_rms_px;
    f.validation_p90_px = row.validation_p90_px;
    f.validation_max_px = row.validation_max_px;
    f.center_shift_px = row.center_shift_px;
    f.edge_shift_px = row.edge_shift_px;
    f.rank_score = row.rank_score;
    // The row keeps no counts per grid cell, only how many cells there were, so the totals all go
    // into cell 0. With 40 eligible stars and 30 matches, its ratio is 0.75.
    f.cell_eligible_counts[0] = f.eligible_star_count;
    f.cell_matched_counts[0] = f.match_count;
    // The cast avoids integer division, which would turn 30 / 40 into 0, and the test avoids
    // dividing by zero when no star was eligible.
    f.cell_match_ratios[0] =
        f.eligible_star_count > 0 ? static_cast<double>(f.match_count) / f.eligible_star_count : 0.0;
    // The text is parsed again here because the fingerprint sits beside the solution in the
    // document, not inside it.
    const json document = json::parse(row.solution_json);
    c.root_fingerprint = document.at("root_fingerprint").get<std::string>();
    return c;
}
