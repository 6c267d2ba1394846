/*
 * Picks catalogue stars around a sky position and pairs observed stars with predicted ones.
 * Matching scores each eligible pair within the radius, remembers the cheapest partner from both
 * sides, and accepts a pair only when the two choices agree. Candidate pairs use list positions,
 * whereas accepted matches use ids, so the lists must not be reordered between matching and the
 * use of its result.
 */
#include "solve/star_matching.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "astro/time_coords.h"

std::vector<CatalogStar> SelectCatalogStars(CatalogView view, double ra_rad, double dec_rad, double radius_rad,
                                            float mag_limit) {
    std::vector<CatalogStar> out;
    out.reserve(view.count);
    for (std::size_t i = 0; i < view.count; ++i) {
        const CatalogStar& s = view.stars[i];
        // Written as a negation so that a NaN magnitude is dropped too.
        if (!(s.vmag <= mag_limit)) continue;
        const double sep = AngularSeparation(s.ra_rad, s.dec_rad, ra_rad, dec_rad);
        if (sep <= radius_rad) out.push_back(s);  // NaN is not kept
    }
    return out;
}

std::vector<MatchPair> MatchObservationsToCatalog(const std::vector<StarObservation>& observations,
                                                  const std::vector<CatalogStar>& catalogue,
                                                  const std::vector<ProjectedStar>& projected,
                                                  const std::vector<StarMatch>& existing, double r_norm_min,
                                                  double r_norm_max, double radius_px, std::size_t max_pairs) {
    std::vector<MatchPair> pairs;
    // Also refuses a NaN radius and keeps the division by radius_px below valid.
    if (!(radius_px > 0.0) || observations.empty() || catalogue.empty() || projected.empty()) return pairs;
    std::unordered_set<std::int32_t> used_obs;
    std::unordered_set<std::int32_t> used_cat;
    for (const StarMatch& m : existing) {
        used_obs.insert(m.obs_id);
        used_cat.insert(m.cat_id);
    }
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Best {
        double cost = kInf;
        MatchPair pair;
    };
    std::vector<Best> best_obs(observations.size());
    std::vector<Best> best_cat(catalogue.size());
    for (const ProjectedStar& p : projected) {
        if (p.catalog_index < 0 || static_cast<std::size_t>(p.catalog_index) >= catalogue.size()) continue;
        // The upper end is open, so adjoining ranges such as [0, 0.5) and [0.5, 1) never share a
        // star; one at exactly 1 needs a larger maximum.
        if (!(p.r_norm >= r_norm_min && p.r_norm < r_norm_max)) continue;
        const CatalogStar& star = catalogue[static_cast<std::size_t>(p.catalog_index)];
        if (used_cat.count(star.hr)) continue;
        // Magnitude 4 gives 0.5, 0 or brighter gives 1, and 8 or fainter gives 0. NaN fails the
        // comparison and also gives 0, where clamp would have passed it on.
        const double brightness = star.vmag < 90.0f ? std::clamp((8.0 - star.vmag) * 0.125, 0.0, 1.0) : 0.0;
        for (std::size_t i = 0; i < observations.size(); ++i) {
            const StarObservation& o = observations[i];
            if (used_obs.count(o.id)) continue;
            const double d = std::hypot(o.x - p.x, o.y - p.y);
            if (!(d <= radius_px)) continue;
            const double snr_bonus = std::clamp(o.snr / 20.0, 0.0, 1.0);
            // Distance dominates; SNR and brightness lower the cost, which may go negative. For d
            // 5, radius 10, r_norm 0.5, SNR 10 and magnitude 4: 0.5 + 0.04 - 0.1 - 0.09 = 0.35.
            const double cost = d / radius_px + 0.08 * p.r_norm - 0.2 * snr_bonus - 0.18 * brightness;
            const MatchPair pair{static_cast<std::int32_t>(i), p.catalog_index, d, cost};
            if (cost < best_obs[i].cost) best_obs[i] = {cost, pair};
            Best& bc = best_cat[static_cast<std::size_t>(p.catalog_index)];
            if (cost < bc.cost) bc = {cost, pair};
        }
    }
    for (std::size_t i = 0; i < observations.size(); ++i) {
        const Best& bo = best_obs[i];
        // An observation without a candidate still has catalog_index -1, so it must be skipped
        // before that index is used.
        if (!std::isfinite(bo.cost)) continue;
        const Best& bc = best_cat[static_cast<std::size_t>(bo.pair.catalog_index)];
        // If one star is cheapest for two observations at 0.2 and 0.3, only the first is paired;
        // the other gets no second choice.
        if (std::isfinite(bc.cost) && bc.pair.observation_index == static_cast<std::int32_t>(i)) {
            pairs.push_back(bo.pair);
        }
    }
    std::sort(pairs.begin(), pairs.end(), [](const MatchPair& a, const MatchPair& b) {
        if (a.cost != b.cost) return a.cost < b.cost;
        return a.distance_px < b.distance_px;
    });
    // Cut after sorting, so the most expensive pairs are the ones lost.
    if (pairs.size() > max_pairs) pairs.resize(max_pairs);
    return pairs;
}

StarMatch MakeStarMatch(std::int32_t obs_id, std::int32_t cat_id, double weight) {
    return StarMatch{obs_id, cat_id, weight, 0.0, 0.0};
}

// An id without matches leaves the list unchanged.
void EraseMatchesOfObservation(std::vector<StarMatch>& matches, std::int32_t obs_id) {
    matches.erase(
        std::remove_if(matches.begin(), matches.end(), [&](const StarMatch& m) { return m.obs_id == obs_id; }),
        matches.end());
}
