#pragma once
// Train and validation matches of one event: every fifth match of each grid
// cell with at least two is held out of the fit.

#include <cstdint>
#include <set>
#include <vector>

#include "solve/star_match.h"
#include "solve/star_observation.h"

struct MatchSplit {
    std::vector<StarMatch> train;
    std::vector<StarMatch> validation;
    std::vector<std::uint8_t> validation_flags;  // 1 = validation
    std::set<int> validation_cells;
};

// Flags follow the input order.
MatchSplit SplitMatchesByGrid(const std::vector<StarMatch>& matches, const std::vector<StarObservation>& observations,
                              int width, int height);
// Keeps `validation`; train drops every match sharing its star or observation.
// Flags are train's zeros then validation's ones.
MatchSplit ResplitWithFixedValidation(const std::vector<StarMatch>& matches,
                                      const std::vector<StarObservation>& observations,
                                      const std::vector<StarMatch>& validation, int width, int height);
// Orders both lists together by (cat_id, obs_id).
void SortMatchesWithFlags(std::vector<StarMatch>& matches, std::vector<std::uint8_t>& flags);
