/*
 * Counts eligible stars per cell of a 3 x 3 grid, corrects those counts with where the matched
 * stars were observed, and judges from the matched share which cells are covered. The local
 * star_cell map links the two passes: it holds one cell per star id, so a matched star can be
 * taken out of its predicted cell before it is added to the observed one. Any inconsistency ends
 * the run at once and leaves the figures partly filled, so they are of use only when invariant
 * stays false.
 */
#include "recalibration/grid_coverage.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "recalibration/event_solve_helpers.h"

namespace {

bool IsOnUsablePixel(const EventFrameAnalysis& analysis, double x, double y, int width, int height) {
    const long px = std::clamp(std::lround(x), 0L, static_cast<long>(width - 1));
    const long py = std::clamp(std::lround(y), 0L, static_cast<long>(height - 1));
    const std::size_t index =
        static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px);
    return index < analysis.usable_mask.size() && analysis.usable_mask[index] != 0;
}

}  // namespace

bool MeasureGridCoverage(const ProjectedCatalog& reference, const std::vector<StarMatch>& matches,
                         const std::vector<StarObservation>& observations, const EventFrameAnalysis& analysis,
                         const std::unordered_set<std::int32_t>& coverage_ids, int width, int height,
                         int min_grid_cells, bool& invariant, EventSolveFigures& figures) {
    invariant = false;
    std::unordered_map<std::int32_t, int> star_cell;
    for (std::size_t i = 0; i < reference.projected.size() && i < reference.stars.size(); ++i) {
        const std::int32_t id = reference.stars[i].hr;
        const double x = reference.projected[i].x;
        const double y = reference.projected[i].y;
        if (coverage_ids.count(id) == 0 || !std::isfinite(x) || !std::isfinite(y)) continue;
        if (!(x >= 0.0 && x < width && y >= 0.0 && y < height)) continue;
        if (!IsOnUsablePixel(analysis, x, y, width, height)) continue;
        const int cell = GridCellIndex(width, height, x, y);
        ++figures.eligible_star_count;
        ++figures.cell_eligible_counts[cell];
        // A second projected star with the same id would be counted twice but could be moved only
        // once, so it is reported as inconsistent.
        if (!star_cell.emplace(id, cell).second) {
            invariant = true;
            return false;
        }
    }
    std::unordered_map<std::int32_t, const StarObservation*> by_id;
    for (const StarObservation& o : observations) by_id.emplace(o.id, &o);
    for (const StarMatch& m : matches) {
        const auto observed = by_id.find(m.obs_id);
        if (observed == by_id.end()) {
            invariant = true;
            return false;
        }
        const int e = GridCellIndex(width, height, observed->second->x, observed->second->y);
        const auto placed = star_cell.find(m.cat_id);
        // A matched star that the first pass left out, for example because it was projected onto a
        // masked pixel, becomes eligible here. Without this its match would raise the matched
        // count with no eligible star behind it.
        if (placed == star_cell.end()) {
            ++figures.eligible_star_count;
            ++figures.cell_eligible_counts[e];
            star_cell.emplace(m.cat_id, e);
        } else if (placed->second != e) {
            if (figures.cell_eligible_counts[placed->second] <= 0) {
                invariant = true;
                return false;
            }
            // A star predicted in cell 4 but observed in cell 5 lowers the first count and raises
            // the second, so the total stays the same.
            --figures.cell_eligible_counts[placed->second];
            ++figures.cell_eligible_counts[e];
            placed->second = e;
        }
        ++figures.cell_matched_counts[e];
    }
    std::set<int> covered;
    for (int cell = 0; cell < 9; ++cell) {
        const int eligible = figures.cell_eligible_counts[cell];
        const int matched = figures.cell_matched_counts[cell];
        // Two matches of one star in the same cell add two matched but one eligible, which this
        // check can catch.
        if (matched > eligible) {
            invariant = true;
            return false;
        }
        const double ratio = eligible > 0 ? static_cast<double>(matched) / eligible : 0.0;
        figures.cell_match_ratios[cell] = ratio;
        // One match among four eligible stars gives 0.25 and covers the cell; one among five gives
        // 0.2 and does not. A lone eligible star never covers its cell, even when matched.
        if (eligible >= 2 && ratio >= 0.25) covered.insert(cell);
    }
    figures.grid_cell_count = static_cast<std::int32_t>(covered.size());
    return figures.grid_cell_count >= min_grid_cells && CellsSpanGrid(covered, 1);
}
