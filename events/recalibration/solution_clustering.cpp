/*
 * Groups candidate solutions that place the same sky at nearly the same pixels.
 * BuildDisagreementMatrix fills a symmetric table with the worst sample displacement of each pair,
 * and ClusterCandidateSolutions merges entries from that table, overwriting it as it goes.
 * Clusters hold indices into the entries vector, so the same unchanged vector must be passed to
 * every step. CompareClusters then gives the order of preference among the groups.
 */
#include "events/recalibration/solution_clustering.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// Measures one direction only, carrying the samples through `a` and comparing them in `b`. The
// maximum is raised and never reset, so the caller sets its start value and can run both
// directions into it; it may already have risen when false is returned.
bool MeasureSolutionDisagreement(const SkyFitSolution& a, const SkyFitSolution& b, const ProjectionContext& context,
                                 int width, int height, double& running_max_px) {
    const SampleFrame frame = MakeSampleFrame(width, height);
    for (const SamplePoint& point : frame.points) {
        CarriedSample carried;
        double d = 0.0;
        if (!CarrySamplePoint(a, context, frame.cx, frame.cy, point, carried)) return false;
        if (!SampleDisplacement(b, frame.cx, frame.cy, carried, d)) return false;
        running_max_px = std::max(d, running_max_px);
    }
    return true;
}

namespace {

// Reads the samples stored in `from.carried`, so they must be filled beforehand. This way each
// entry is carried once instead of once per pair.
bool RaiseToDisagreement(const ConsensusEntry& from, const ConsensusEntry& to, const SampleFrame& frame,
                         double& running_max_px) {
    for (const CarriedSample& carried : from.carried) {
        double d = 0.0;
        if (!SampleDisplacement(to.solution, frame.cx, frame.cy, carried, d)) return false;
        running_max_px = std::max(d, running_max_px);
    }
    return true;
}

}  // namespace

bool BuildDisagreementMatrix(std::vector<ConsensusEntry>& entries, const ProjectionContext& context, int width,
                             int height, DistanceMatrix& distances) {
    const SampleFrame frame = MakeSampleFrame(width, height);
    const std::size_t n = entries.size();
    distances.Reset(n);
    // Every entry is the first solution of some pair once there are two.
    if (n < 2) return true;
    for (ConsensusEntry& entry : entries) {
        if (!CarrySamplePoints(entry.solution, context, frame, entry.carried)) return false;
    }
    // Each pair is measured both ways and keeps the larger value, since the two directions can
    // differ. Three entries make three pairs and six passes.
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            double d = 0.0;
            if (!RaiseToDisagreement(entries[i], entries[j], frame, d)) return false;
            if (!RaiseToDisagreement(entries[j], entries[i], frame, d)) return false;
            // Stored on both sides of the diagonal because clustering reads whichever row and
            // column the slots point to.
            distances.At(i, j) = d;
            distances.At(j, i) = d;
        }
    }
    return true;
}

namespace {

// Linkages this close count as equal and candidate ids decide, so rounding noise does not choose
// which pair merges first.
constexpr double kLinkageTie = 1e-9;

int CandidateId(const std::vector<ConsensusEntry>& entries, std::size_t index) {
    return entries[index].candidate->id;
}

}  // namespace

// Repeatedly merges the closest two clusters while their worst pair stays within the radius. With
// distances 0-1 = 1, 1-2 = 1.5, 0-2 = 3 and radius 2, entries 0 and 1 merge; their linkage to 2
// becomes max(3, 1.5) = 3, so 2 stays alone although it is near 1.
void ClusterCandidateSolutions(const std::vector<ConsensusEntry>& entries, DistanceMatrix& distances, double radius_px,
                               std::vector<CandidateCluster>& clusters) {
    clusters.clear();
    const std::size_t n = entries.size();
    // Cluster k's linkages live in row and column slots[k] of the matrix: the
    // index of the entry it started from.
    std::vector<std::size_t> slots(n);
    std::vector<int> min_ids(n);
    clusters.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        clusters.push_back(CandidateCluster{i});
        slots[i] = i;
        min_ids[i] = CandidateId(entries, i);
    }
    const double* linkage = distances.values.data();
    CandidateCluster merged;
    while (clusters.size() > 1) {
        const std::size_t count = clusters.size();
        bool found = false;
        double best_h = 0.0;
        int best_lo = 0;
        int best_hi = 0;
        std::size_t best_i = 0;
        std::size_t best_j = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double* row = linkage + slots[i] * n;
            const int id_i = min_ids[i];
            for (std::size_t j = i + 1; j < count; ++j) {
                const double h = row[slots[j]];
                // Written as a negation so that a NaN linkage is refused too; a pair exactly at
                // the radius may still merge.
                if (!(h <= radius_px)) continue;
                const int lo = std::min(id_i, min_ids[j]);
                const int hi = std::max(id_i, min_ids[j]);
                const bool better =
                    !found || h < best_h - kLinkageTie ||
                    (std::fabs(h - best_h) <= kLinkageTie && (lo < best_lo || (lo == best_lo && hi < best_hi)));
                if (!better) continue;
                found = true;
                best_h = h;
                best_lo = lo;
                best_hi = hi;
                best_i = i;
                best_j = j;
            }
        }
        if (!found) break;

        // Complete linkage of the merged cluster: the larger of its parts'.
        const std::size_t si = slots[best_i];
        const std::size_t sj = slots[best_j];
        for (std::size_t k = 0; k < count; ++k) {
            if (k == best_i || k == best_j) continue;
            const std::size_t sk = slots[k];
            const double h = std::max(distances.At(si, sk), distances.At(sj, sk));
            distances.At(si, sk) = h;
            distances.At(sk, si) = h;
        }
        // std::merge needs both inputs sorted by candidate id. Single entries are, and each merge
        // keeps it so.
        merged.clear();
        std::merge(clusters[best_i].begin(), clusters[best_i].end(), clusters[best_j].begin(), clusters[best_j].end(),
                   std::back_inserter(merged),
                   [&](std::size_t a, std::size_t b) { return CandidateId(entries, a) < CandidateId(entries, b); });
        // The swap leaves the old storage in `merged`, which is cleared and used again in the next
        // round.
        clusters[best_i].swap(merged);
        min_ids[best_i] = std::min(min_ids[best_i], min_ids[best_j]);
        // best_j is greater than best_i, so erasing it does not move the merged cluster. The three
        // vectors must lose the same position to stay parallel; row sj of the matrix is then no
        // longer read.
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best_j));
        slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(best_j));
        min_ids.erase(min_ids.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
}

int ClusterMinCandidateId(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster) {
    // An empty cluster yields INT_MAX and so sorts behind any real id.
    int best = INT_MAX;
    for (std::size_t index : cluster) best = std::min(best, CandidateId(entries, index));
    return best;
}

double ClusterMinValidationRms(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t index : cluster) {
        // A NaN figure fails the comparison inside std::min and is passed over; a cluster with
        // nothing else keeps infinity, which keeps the ordering in CompareClusters consistent.
        best = std::min(best, entries[index].candidate->figures.validation_rms_px);
    }
    return best;
}

// More members win first, whatever their errors: three members go ahead of two. Equal sizes fall
// back to the lower validation RMS, then to the smaller candidate id, so the order does not depend
// on how the clusters were listed.
bool CompareClusters::operator()(const CandidateCluster& x, const CandidateCluster& y) const {
    if (x.size() != y.size()) return x.size() > y.size();
    const double rx = ClusterMinValidationRms(*entries_, x);
    const double ry = ClusterMinValidationRms(*entries_, y);
    if (rx != ry) return rx < ry;
    return ClusterMinCandidateId(*entries_, x) < ClusterMinCandidateId(*entries_, y);
}
