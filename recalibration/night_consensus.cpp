/*
 * Reduces a night's candidates to one per event, carries their pointings to one common time,
 * groups them by how far they disagree in pixels, and picks one member of the leading group. The
 * order is fixed: prepare the entries, measure the pairs, cluster, sort the clusters, decide.
 * Clusters refer to entries by position, so the entries must not be reordered once prepared.
 * Entries point into the caller's candidate list, which must stay unchanged until the decision is
 * made. The first check that fails sets the reason and ends the night without a selection.
 */
#include "recalibration/night_consensus.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "astro/projection.h"
#include "recalibration/solution_clustering.h"

namespace {

// In pixels. Members this close to the cluster's lowest validation RMS count as equally good, and
// other figures decide between them.
constexpr double kSelectionMarginPx = 0.1;

// A missing fingerprint is refused here because candidates that also lack one would pass the later
// equality check.
bool ValidBase(const CalibrationSnapshot& base) {
    return base.width > 0 && base.height > 0 && !base.root_fingerprint.empty() && base.solution.converged &&
           IsPlausibleSolution(base.solution);
}

// The longitude range admits both the -180 to 180 and the 0 to 360 convention. Altitude only has
// to be finite.
bool ValidStation(const StationCfg& station) {
    const double lat = station.latitude;
    const double lon = station.longitude;
    const double alt = station.altitude;
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(alt)) return false;
    return lat >= -90.0 && lat <= 90.0 && lon >= -360.0 && lon <= 360.0;
}

bool ValidCandidate(const NightConsensusCandidate& c) {
    return c.id >= 0 && c.event_id >= 0 && std::isfinite(c.event_time) && c.event_time > 0.0 && c.solution.converged &&
           IsPlausibleSolution(c.solution) && ValidateSolveFigures(c.figures);
}

// The terms the fixed-scale solve never changes; each candidate carries its
// own event time, so the reference time is left out.
bool SameFixedTermsAsBase(const SkyFitSolution& candidate, const SkyFitSolution& base) {
    SkyFitSolution probe = candidate;
    probe.pointing.ref_time_unix = base.pointing.ref_time_unix;
    return probe.SameFixedTerms(base);
}

// Stops at the first candidate that fails and visits each one at most once, which the duplicate
// check relies on because its test also records ids.
template <typename Test>
bool AllCandidates(const std::vector<const NightConsensusCandidate*>& ordered, Test test) {
    return std::all_of(ordered.begin(), ordered.end(), [&](const NightConsensusCandidate* c) { return test(*c); });
}

// One per event: the smaller validation RMS, then the smaller id.
// `by_id` is in ascending id.
std::vector<const NightConsensusCandidate*> OnePerEvent(const std::vector<const NightConsensusCandidate*>& by_id) {
    std::unordered_map<int, std::size_t> kept;  // event id -> index into survivors
    std::vector<const NightConsensusCandidate*> survivors;
    for (const NightConsensusCandidate* c : by_id) {
        // The map remembers where an event's survivor sits, so a better one can replace it in
        // place. If ids 3, 5 and 9 of one event have RMS 0.8, 0.6 and 0.6, then 5 replaces 3, and
        // 9 does not replace 5 because it is not strictly smaller.
        auto [it, inserted] = kept.emplace(c->event_id, survivors.size());
        if (inserted) {
            survivors.push_back(c);
        } else if (c->figures.validation_rms_px < survivors[it->second]->figures.validation_rms_px) {
            survivors[it->second] = c;
        }
    }
    // A replacement can put a large id in an early slot: ids 1 and 9 of one event and 4 of another
    // may leave 9, 4. Sorting restores the ascending order that the entries promise.
    std::sort(survivors.begin(), survivors.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return survivors;
}

// Sorts its own copy and needs at least one time. An even count takes the midpoint of the middle
// pair: 100, 200, 400 and 1000 give 200 + 200 * 0.5 = 300.
double MedianOfTimes(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    if (n % 2 == 1) return times[n / 2];
    const double lower = times[n / 2 - 1];
    const double upper = times[n / 2];
    return lower + (upper - lower) * 0.5;
}

}  // namespace

// The lower limit of three candidates also guarantees that the median and the dominant cluster are
// never taken from an empty list. A majority of 1 asks for every survivor to be in one cluster.
bool IsValidConsensusConfig(const EventRecalibrationConfig& settings) {
    return settings.min_candidates >= 3 && settings.min_span_minutes >= 0 &&
           std::isfinite(settings.cluster_radius_px) && settings.cluster_radius_px > 0.0 &&
           std::isfinite(settings.cluster_majority) && settings.cluster_majority > 0.0 &&
           settings.cluster_majority <= 1.0;
}

bool IsPlausibleSolution(const SkyFitSolution& solution) {
    // The comparisons are written so that a NaN scale or RMS fails them.
    return solution.IsValid() && solution.pointing.f_scale_px_per_deg > 0.0 && solution.rms_px >= 0.0 &&
           solution.rms_arcsec >= 0.0;
}

// Takes the times as given, without checks or the choice of one per event, so it can differ from
// the reference time used for the consensus.
double MedianEventTime(const std::vector<NightConsensusCandidate>& candidates) {
    std::vector<double> times;
    times.reserve(candidates.size());
    for (const NightConsensusCandidate& c : candidates) times.push_back(c.event_time);
    return MedianOfTimes(std::move(times));
}

bool PrepareConsensusEntries(const std::vector<NightConsensusCandidate>& candidates, const CalibrationSnapshot& base,
                             const StationCfg& station, const EventRecalibrationConfig& settings,
                             NightConsensusResult& result, std::vector<ConsensusEntry>& entries,
                             ProjectionContext& context) {
    // Cleared first so that no early stop leaves values from a previous night behind.
    result = NightConsensusResult{};
    entries.clear();
    auto stop = [&](const char* reason) {
        result.reason = reason;
        return false;
    };
    if (!ValidBase(base)) return stop("invalid_base");
    if (!ValidStation(station)) return stop("invalid_station");
    if (!IsValidConsensusConfig(settings)) return stop("invalid_config");

    std::vector<const NightConsensusCandidate*> ordered;
    ordered.reserve(candidates.size());
    for (const NightConsensusCandidate& c : candidates) ordered.push_back(&c);
    // Sorting before the checks makes the survivors independent of the order in which the
    // candidates arrive.
    std::sort(ordered.begin(), ordered.end(),
              [](const auto* a, const auto* b) { return a->id != b->id ? a->id < b->id : a->event_id < b->event_id; });
    std::unordered_set<int> seen_ids;
    const bool sound = AllCandidates(
        ordered, [&](const NightConsensusCandidate& c) { return ValidCandidate(c) && seen_ids.insert(c.id).second; });
    if (!sound) return stop("invalid_candidate");
    if (!AllCandidates(ordered, [&](const NightConsensusCandidate& c) {
            return c.image_width == base.width && c.image_height == base.height;
        })) {
        return stop("resolution_mismatch");
    }
    if (!AllCandidates(ordered,
                       [&](const NightConsensusCandidate& c) { return c.root_fingerprint == base.root_fingerprint; })) {
        return stop("root_fingerprint_mismatch");
    }
    if (!AllCandidates(ordered, [&](const NightConsensusCandidate& c) {
            return SameFixedTermsAsBase(c.solution, base.solution);
        })) {
        return stop("fixed_solution_mismatch");
    }

    const std::vector<const NightConsensusCandidate*> survivors = OnePerEvent(ordered);
    // The minimum applies to events, not candidates: five candidates from two events count as two
    // and fall short of three.
    if (survivors.size() < static_cast<std::size_t>(settings.min_candidates)) return stop("insufficient_candidates");

    std::vector<double> times;
    times.reserve(survivors.size());
    for (const NightConsensusCandidate* c : survivors) times.push_back(c->event_time);
    const double t = MedianOfTimes(std::move(times));
    if (!std::isfinite(t) || t <= 0.0) return stop("invalid_candidate");
    // The night's solutions share one base and so the way it was fitted.
    const bool refraction = survivors.empty() || survivors.front()->solution.pointing.refraction;
    context = SiteContext(station.latitude, station.longitude, t, refraction);

    const double cx = base.width * 0.5;
    const double cy = base.height * 0.5;
    entries.resize(survivors.size());
    for (std::size_t i = 0; i < survivors.size(); ++i) {
        ConsensusEntry& entry = entries[i];
        entry.candidate = survivors[i];
        entry.solution = survivors[i]->solution;
        // The context has one refraction setting, taken from the first survivor. One that was
        // fitted the other way cannot be carried with it, and it ends the night instead of being
        // skipped.
        if (entry.solution.pointing.refraction != context.refraction) {
            entries.clear();
            return stop("invalid_candidate");
        }
        // Reads the candidate's own pointing and writes the entry's copy, so the candidate still
        // holds its pointing for the event time.
        RotatePointingToTime(survivors[i]->solution.pointing, context, cx, cy, entry.solution.pointing,
                             &survivors[i]->solution.distortion);
        if (!IsPlausibleSolution(entry.solution)) {
            entries.clear();
            return stop("invalid_candidate");
        }
    }
    return true;
}

void DecideNightConsensus(const std::vector<ConsensusEntry>& entries, const std::vector<CandidateCluster>& clusters,
                          const EventRecalibrationConfig& settings, NightConsensusResult& result) {
    for (std::size_t k = 0; k < clusters.size(); ++k) {
        // Numbers are recorded before any verdict, so they are available even when no candidate is
        // selected.
        for (std::size_t index : clusters[k]) result.cluster_ids[entries[index].candidate->id] = static_cast<int>(k);
    }
    const double n = static_cast<double>(entries.size());
    const std::size_t m = clusters.empty() ? 0 : clusters[0].size();
    if (m < static_cast<std::size_t>(settings.min_candidates)) {
        result.reason = "no_majority_cluster";
        return;
    }
    const double share = static_cast<double>(m) / n;
    if (clusters.size() >= 2) {
        const std::size_t k = clusters[1].size();
        const double second_share = static_cast<double>(k) / n;
        // Two clusters of nearly equal size, both short of the majority, are a conflict and not
        // just a lack of agreement. With seven entries and a majority of 0.6, sizes 3 and 3
        // conflict, while 4 and 2 give no_majority_cluster because they differ by two. The
        // subtraction is unsigned, so the first cluster must not be smaller than the second.
        if (m - k <= 1 && share < settings.cluster_majority && second_share < settings.cluster_majority) {
            result.reason = "conflicting_clusters";
            return;
        }
    }
    if (share < settings.cluster_majority) {
        result.reason = "no_majority_cluster";
        return;
    }
    const CandidateCluster& dominant = clusters[0];
    double earliest = entries[dominant[0]].candidate->event_time;
    double latest = earliest;
    for (std::size_t index : dominant) {
        earliest = std::min(earliest, entries[index].candidate->event_time);
        latest = std::max(latest, entries[index].candidate->event_time);
    }
    // The setting is in minutes and event times are in seconds: 30 asks for 1800 between the
    // earliest and latest member. A span of exactly that length passes.
    if (settings.min_span_minutes * 60.0 > latest - earliest) {
        result.reason = "insufficient_time_span";
        return;
    }

    const double best_rms = ClusterMinValidationRms(entries, dominant);
    const NightConsensusCandidate* choice = nullptr;
    for (std::size_t index : dominant) {  // ascending id
        const NightConsensusCandidate* c = entries[index].candidate;
        // With a best RMS of 0.50, a member at 0.55 stays in the choice and one at 0.65 drops out.
        // A NaN figure fails the comparison and is skipped too.
        if (!(c->figures.validation_rms_px < best_rms + kSelectionMarginPx)) continue;
        if (choice == nullptr) {
            choice = c;
            continue;
        }
        const EventSolveFigures& a = c->figures;
        const EventSolveFigures& b = choice->figures;
        // The first figure that differs decides: more covered cells, then more inliers, then a
        // lower 90th percentile error. A member at RMS 0.58 with seven cells therefore beats one
        // at 0.50 with five.
        bool better = false;
        if (a.grid_cell_count != b.grid_cell_count) {
            better = a.grid_cell_count > b.grid_cell_count;
        } else if (a.inlier_count != b.inlier_count) {
            better = a.inlier_count > b.inlier_count;
        } else if (a.validation_p90_px != b.validation_p90_px) {
            better = a.validation_p90_px < b.validation_p90_px;
        } else {
            better = c->id < choice->id;
        }
        if (better) choice = c;
    }
    if (choice == nullptr) {
        result.reason = "invalid_candidate";
        return;
    }
    result.selected_candidate_id = choice->id;
    result.reason = "selected";
}

NightConsensusResult SelectNightConsensus(const std::vector<NightConsensusCandidate>& candidates,
                                          const CalibrationSnapshot& base, const StationCfg& station,
                                          const EventRecalibrationConfig& settings) {
    NightConsensusResult result;
    std::vector<ConsensusEntry> entries;
    ProjectionContext context;
    if (!PrepareConsensusEntries(candidates, base, station, settings, result, entries, context)) return result;
    DistanceMatrix distances;
    if (!BuildDisagreementMatrix(entries, context, base.width, base.height, distances)) {
        result.reason = "invalid_candidate";
        return result;
    }
    std::vector<CandidateCluster> clusters;
    ClusterCandidateSolutions(entries, distances, settings.cluster_radius_px, clusters);
    // The decision reads cluster 0 as the dominant one and cluster 1 as its rival, so the sort has
    // to come first.
    std::sort(clusters.begin(), clusters.end(), CompareClusters(entries));
    DecideNightConsensus(entries, clusters, settings, result);
    return result;
}
