#pragma once
// How evenly an event's final matches cover the 3 x 3 grid.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "recalibration/event_frame_analysis.h"
#include "recalibration/event_reference_stars.h"
#include "recalibration/event_solve_result.h"

// Adds eligible and matched stars per cell to `figures` (zero on entry);
// matched stars count in their observation's cell. False with `invariant`
// set for inconsistent inputs, without it for too little coverage.
bool MeasureGridCoverage(const ProjectedCatalog& reference, const std::vector<StarMatch>& matches,
                         const std::vector<StarObservation>& observations, const EventFrameAnalysis& analysis,
                         const std::unordered_set<std::int32_t>& coverage_ids, int width, int height,
                         int min_grid_cells, bool& invariant, EventSolveFigures& figures);
