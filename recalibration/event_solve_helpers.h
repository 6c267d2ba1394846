#pragma once
// Small steps of an event's solve: the base carried to the event time, one
// matching pass, the grid spread test, the stars coverage counts.

#include <cstdint>
#include <set>
#include <unordered_set>
#include <vector>

#include "astro/calibration_snapshot.h"
#include "astro/projection.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "recalibration/event_reference_stars.h"

// The base pointing for the event's moment, scales bit-equal, reference time
// the event's; false when the result is not valid.
bool CarryCalibrationToEventTime(const CalibrationSnapshot& base, double event_time, const ProjectionContext& context,
                                 SkyFitSolution& out);
// One-to-one matches within `radius_px`, ordered by (cat_id, obs_id).
std::vector<StarMatch> MatchEventStars(const std::vector<StarObservation>& observations,
                                       const ProjectedCatalog& reference, double radius_px);
// At least `minimum` cells over at least two rows and two columns.
bool CellsSpanGrid(const std::set<int>& cells, std::size_t minimum);
// Stars no fainter than the 90th-percentile matched magnitude, plus every
// matched star.
bool BuildCoverageStarIds(const std::vector<CatalogStar>& stars, const std::vector<StarMatch>& matches,
                          std::unordered_set<std::int32_t>& ids);
bool HasMatchOutsideCatalog(const std::vector<StarMatch>& matches, const std::unordered_set<std::int32_t>& ids);
