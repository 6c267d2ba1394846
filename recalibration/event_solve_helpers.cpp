/*
 * Supplies the steps around an event's solve: moving the base calibration to the event's moment,
 * pairing measured with projected stars, and judging how the matches spread. Matches carry star
 * ids instead of list indices, so the coverage steps can look them up in a star list of any order.
 */
#include "recalibration/event_solve_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "solve/star_matching.h"

bool CarryCalibrationToEventTime(const CalibrationSnapshot& base, double event_time, const ProjectionContext& context,
                                 SkyFitSolution& out) {
    out = base.solution;
    // The rotation is not given event_time, so the context must already describe that same moment.
    RotatePointingToTime(base.solution.pointing, context, base.width * 0.5, base.height * 0.5, out.pointing,
                         &out.distortion);
    // The scales are copied back after the rotation, so rounding there cannot move them off the
    // base values.
    out.pointing.scale_x = base.solution.pointing.scale_x;
    out.pointing.scale_y = base.solution.pointing.scale_y;
    out.pointing.f_scale_px_per_deg = base.solution.pointing.f_scale_px_per_deg;
    out.pointing.ref_time_unix = event_time;
    return out.IsValid();
}

std::vector<StarMatch> MatchEventStars(const std::vector<StarObservation>& observations,
                                       const ProjectedCatalog& reference, double radius_px) {
    // One-to-one pairing cannot exceed the shorter list: 40 reference stars and 25 observations
    // allow 25 pairs.
    const std::size_t most = std::min(reference.stars.size(), observations.size());
    const std::vector<MatchPair> pairs =
        MatchObservationsToCatalog(observations, reference.stars, reference.projected, {}, 0.0,
                                   std::numeric_limits<double>::infinity(), radius_px, most);
    std::vector<StarMatch> matches;
    matches.reserve(pairs.size());
    for (const MatchPair& p : pairs) {
        if (p.observation_index < 0 || static_cast<std::size_t>(p.observation_index) >= observations.size()) continue;
        if (p.catalog_index < 0 || static_cast<std::size_t>(p.catalog_index) >= reference.stars.size()) continue;
        matches.push_back(MakeStarMatch(observations[static_cast<std::size_t>(p.observation_index)].id,
                                        reference.stars[static_cast<std::size_t>(p.catalog_index)].hr, 1.0));
    }
    std::sort(matches.begin(), matches.end(), [](const StarMatch& a, const StarMatch& b) {
        return a.cat_id != b.cat_id ? a.cat_id < b.cat_id : a.obs_id < b.obs_id;
    });
    return matches;
}

bool CellsSpanGrid(const std::set<int>& cells, std::size_t minimum) {
    if (cells.size() < minimum) return false;
    std::set<int> rows;
    std::set<int> columns;
    // Cell 5 is row 1, column 2. Cells 0, 1 and 2 fail however low the minimum, as they share a
    // row, while 0 and 4 span two of each.
    for (int cell : cells) {
        rows.insert(cell / 3);
        columns.insert(cell % 3);
    }
    return rows.size() >= 2 && columns.size() >= 2;
}

bool BuildCoverageStarIds(const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                          std::unordered_set<std::int32_t>& ids) {
    std::unordered_map<std::int32_t, float> magnitude;
    magnitude.reserve(stars.size());
    for (const CatalogStar& s : stars) magnitude.emplace(s.hr, s.vmag);
    std::vector<double> matched;
    matched.reserve(matches.size());
    for (const StarMatch& m : matches) {
        const auto found = magnitude.find(m.cat_id);
        if (found == magnitude.end() || !std::isfinite(found->second)) return false;
        matched.push_back(found->second);
    }
    // An empty list must leave here, since 9 * 0 - 1 would wrap around in the unsigned index
    // below.
    if (matched.empty()) return false;
    std::sort(matched.begin(), matched.end());
    // Nearest-rank percentile: 10 matches give index 89 / 10 = 8, the ninth brightest, and a
    // single match gives index 0.
    const double limit = matched[(9 * matched.size() - 1) / 10];
    ids.clear();
    for (const CatalogStar& s : stars) {
        if (std::isfinite(s.vmag) && s.vmag <= limit) ids.insert(s.hr);
    }
    // Matches fainter than the limit go back in, so none of these matches can lie outside the set.
    for (const StarMatch& m : matches) ids.insert(m.cat_id);
    return !ids.empty();
}

bool HasMatchOutsideCatalog(const std::vector<StarMatch>& matches, const std::unordered_set<std::int32_t>& ids) {
    for (const StarMatch& m : matches) {
        if (ids.count(m.cat_id) == 0) return true;
    }
    return false;
}
