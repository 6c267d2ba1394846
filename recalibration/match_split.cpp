/*
 * Divides matches into those that feed the fit and those held back to check it, cell by cell over
 * the image grid. Selection follows the star and observation ids, not the input order, because
 * each cell is sorted before positions are picked. A later round can keep the same validation set
 * and rebuild train from a new match list. The flags run parallel to a match list, so the two may
 * be reordered only together, as the sort here does.
 */
#include "recalibration/match_split.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "recalibration/event_frame_analysis.h"

namespace {

using ObservationIndex = std::unordered_map<std::int32_t, const StarObservation*>;

// The index points into the observations vector, which must stay alive and unchanged while the
// index is used. When an id repeats, emplace keeps the first observation.
ObservationIndex IndexObservations(const std::vector<StarObservation>& observations) {
    ObservationIndex index;
    index.reserve(observations.size());
    for (const StarObservation& o : observations) index.emplace(o.id, &o);
    return index;
}

// The grid cell of the match's observation, or -1 without one.
int CellOfMatch(const ObservationIndex& index, const StarMatch& m, int width, int height) {
    const auto found = index.find(m.obs_id);
    if (found == index.end()) return -1;
    return GridCellIndex(width, height, found->second->x, found->second->y);
}

bool MatchKeyLess(const StarMatch& a, const StarMatch& b) {
    return a.cat_id != b.cat_id ? a.cat_id < b.cat_id : a.obs_id < b.obs_id;
}

}  // namespace

MatchSplit SplitMatchesByGrid(const std::vector<StarMatch>& matches, const std::vector<StarObservation>& observations,
                              int width, int height) {
    MatchSplit split;
    split.validation_flags.assign(matches.size(), 0);
    const ObservationIndex index = IndexObservations(observations);
    std::vector<std::size_t> buckets[9];
    for (std::size_t i = 0; i < matches.size(); ++i) {
        const int cell = CellOfMatch(index, matches[i], width, height);
        // A match without an observation enters no bucket, keeps flag 0 and so ends up in train.
        if (cell >= 0) buckets[cell].push_back(i);
    }
    for (int cell = 0; cell < 9; ++cell) {
        std::vector<std::size_t>& bucket = buckets[cell];
        std::sort(bucket.begin(), bucket.end(),
                  [&](std::size_t a, std::size_t b) { return MatchKeyLess(matches[a], matches[b]); });
        if (bucket.size() < 2) continue;
        // A bucket of seven gives up positions 0 and 5 and keeps five for train; a bucket of two
        // gives up one.
        for (std::size_t j = 0; j < bucket.size(); j += 5) split.validation_flags[bucket[j]] = 1;
        split.validation_cells.insert(cell);
    }
    for (std::size_t i = 0; i < matches.size(); ++i) {
        (split.validation_flags[i] ? split.validation : split.train).push_back(matches[i]);
    }
    return split;
}

MatchSplit ResplitWithFixedValidation(const std::vector<StarMatch>& matches,
                                      const std::vector<StarObservation>& observations,
                                      const std::vector<StarMatch>& validation, int width, int height) {
    std::unordered_set<std::int32_t> held_observations;
    std::unordered_set<std::int32_t> held_stars;
    for (const StarMatch& m : validation) {
        held_observations.insert(m.obs_id);
        held_stars.insert(m.cat_id);
    }
    MatchSplit split;
    for (const StarMatch& m : matches) {
        // Either shared id is enough to drop a match, or the fit would use data meant to check it.
        // With star 10 and observation 3 held, both (10, 7) and (12, 3) are dropped.
        if (held_observations.count(m.obs_id) == 0 && held_stars.count(m.cat_id) == 0) split.train.push_back(m);
    }
    split.validation = validation;
    const ObservationIndex index = IndexObservations(observations);
    for (const StarMatch& m : validation) {
        const int cell = CellOfMatch(index, m, width, height);
        if (cell >= 0) split.validation_cells.insert(cell);
    }
    split.validation_flags.assign(split.train.size(), 0);
    // These flags fit a list made of train followed by validation, so the two must be joined in
    // that order before they are sorted with the flags.
    split.validation_flags.insert(split.validation_flags.end(), split.validation.size(), 1);
    return split;
}

// Needs at least one flag per match, since flags are read by match index; surplus flags are cut
// off. Entries with equal star and observation ids may come out in either order, because the sort
// is not stable.
void SortMatchesWithFlags(std::vector<StarMatch>& matches, std::vector<std::uint8_t>& flags) {
    std::vector<std::pair<StarMatch, std::uint8_t>> pairs;
    pairs.reserve(matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) pairs.emplace_back(matches[i], flags[i]);
    std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return MatchKeyLess(a.first, b.first); });
    flags.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        matches[i] = pairs[i].first;
        flags[i] = pairs[i].second;
    }
}
