#pragma once
// Catalogue selection around a sky position and one-to-one matching of
// observed stars with predicted catalogue stars.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"

// Stars with vmag <= mag_limit within radius_rad of the centre, whole records
// in catalogue order (brightest first).
std::vector<CatalogStar> SelectCatalogStars(CatalogView view, double ra_rad, double dec_rad, double radius_rad,
                                            float mag_limit);

// Pairs within radius_px that are each other's cheapest partner, cheapest
// first, at most max_pairs. Projected stars with r_norm outside
// [r_norm_min, r_norm_max) and ids already in `existing` take no part.
std::vector<MatchPair> MatchObservationsToCatalog(const std::vector<StarObservation>& observations,
                                                  const std::vector<CatalogStar>& catalogue,
                                                  const std::vector<ProjectedStar>& projected,
                                                  const std::vector<StarMatch>& existing, double r_norm_min,
                                                  double r_norm_max, double radius_px, std::size_t max_pairs);

StarMatch MakeStarMatch(std::int32_t obs_id, std::int32_t cat_id, double weight);

// Stable removal of every match of the observation.
void EraseMatchesOfObservation(std::vector<StarMatch>& matches, std::int32_t obs_id);
