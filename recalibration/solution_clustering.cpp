/*
 * Measures in pixels how far apart two sky solutions place the same sample points, groups
 * solutions that agree, and ranks the groups. The matrix is built first; clustering then reads and
 * overwrites it, so distances needed later must be copied before that call. Clusters hold indices
 * into the entries vector, which must therefore keep its order and its candidates through
 * clustering and ranking.
 */
#include "recalibration/solution_clustering.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

// One direction only: swapping a and b can give another value, so a symmetric figure takes two
// calls with the same running maximum. After a failure the maximum may already include earlier
// points.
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

// The same measurement from samples carried beforehand, so an entry's points are carried once, not
// once per partner. from.carried must come from this same frame.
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

// On failure the matrix may be half filled and must not be clustered.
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
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Both directions raise one d, so 2.0 px one way and 2.5 px the other store 2.5 in
            // both cells.
            double d = 0.0;
            if (!RaiseToDisagreement(entries[i], entries[j], frame, d)) return false;
            if (!RaiseToDisagreement(entries[j], entries[i], frame, d)) return false;
            distances.At(i, j) = d;
            distances.At(j, i) = d;
        }
    }
    return true;
}

namespace {

// The row skip and the pair comparison must share this slack, or a skipped row could hold a pair
// the comparison would take.
constexpr double kLinkageTie = 1e-9;

int CandidateId(const std::vector<ConsensusEntry>& entries, std::size_t index) {
    return entries[index].candidate->id;
}

// The clusters in list order with their linkages. Cluster k's linkages live
// in row and column slots[k] of the matrix (the entry it started from);
// row_min[k] is its smallest linkage to a cluster behind it.
class LinkageRows {
public:
    // Keeps a reference to the matrix, which must outlive this object and have its rows in the
    // order of the entries.
    LinkageRows(const std::vector<ConsensusEntry>& entries, DistanceMatrix& linkage) : linkage_(linkage) {
        const std::size_t n = entries.size();
        for (std::size_t i = 0; i < n; ++i) {
            slots_.push_back(i);
            min_ids_.push_back(CandidateId(entries, i));
        }
        // With the clusters in ascending smallest id a later pair never has
        // the smaller ids, so only a clearly smaller linkage replaces the
        // best pair, and a row whose minimum cannot do that is passed over.
        ids_ascending_ = std::is_sorted(min_ids_.begin(), min_ids_.end());
        row_min_.resize(n);
        row_arg_.resize(n);
        for (std::size_t i = 0; i < n; ++i) RecomputeRow(i);
    }

    // The pair the exhaustive scan in list order chooses; false when none is
    // admissible.
    bool BestPair(double radius_px, std::size_t& best_i, std::size_t& best_j) const {
        const std::size_t count = slots_.size();
        bool found = false;
        double best_h = 0.0;
        int best_lo = 0;
        int best_hi = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const double row_min = row_min_[i];
            // The negated test lets a NaN radius admit nothing. The last row, with no cluster
            // behind it, has an infinite minimum.
            if (!(row_min <= radius_px)) continue;  // nothing admissible in this row
            if (found && ids_ascending_ && row_min >= best_h - kLinkageTie) continue;
            const double* row = linkage_.values.data() + slots_[i] * linkage_.n;
            const int id_i = min_ids_[i];
            for (std::size_t j = i + 1; j < count; ++j) {
                const double h = row[slots_[j]];
                if (!(h <= radius_px)) continue;
                const int lo = std::min(id_i, min_ids_[j]);
                const int hi = std::max(id_i, min_ids_[j]);
                // Ids decide ties: with clusters of ids 4, 9 and 7 in that order and linkages of
                // 3.0, the pair (4, 9) gives way to (4, 7).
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
        return found;
    }

    // Cluster j joins cluster i (i < j).
    void Merge(std::size_t i, std::size_t j) {
        const std::size_t si = slots_[i];
        const std::size_t sj = slots_[j];
        for (std::size_t k = 0; k < slots_.size(); ++k) {
            if (k == i || k == j) continue;
            const std::size_t sk = slots_[k];
            // The farthest members decide: linkages 1.5 and 2.2 to cluster k become 2.2. Row si
            // carries the joined cluster on, and row sj is not read again.
            const double h = std::max(linkage_.At(si, sk), linkage_.At(sj, sk));
            linkage_.At(si, sk) = h;
            linkage_.At(sk, si) = h;
        }
        min_ids_[i] = std::min(min_ids_[i], min_ids_[j]);
        const auto at = [](std::size_t p) { return static_cast<std::ptrdiff_t>(p); };
        slots_.erase(slots_.begin() + at(j));
        min_ids_.erase(min_ids_.begin() + at(j));
        row_min_.erase(row_min_.begin() + at(j));
        row_arg_.erase(row_arg_.begin() + at(j));
        // Linkages only grow, so a row keeps its minimum unless it lay on
        // either merged cluster.
        for (std::size_t k = 0; k < j && k < slots_.size(); ++k) {
            // Rows behind j have neither merged cluster behind them, so the loop stops before
            // them.
            if (k == i || row_arg_[k] == si || row_arg_[k] == sj) RecomputeRow(k);
        }
    }

private:
    // Stores the slot, not the list position, because positions shift when Merge erases. With
    // nothing behind, the minimum is infinite and the slot is n, which matches no cluster.
    void RecomputeRow(std::size_t i) {
        double best = std::numeric_limits<double>::infinity();
        std::size_t arg = linkage_.n;
        const double* row = linkage_.values.data() + slots_[i] * linkage_.n;
        for (std::size_t j = i + 1; j < slots_.size(); ++j) {
            const double h = row[slots_[j]];
            if (h < best) {
                best = h;
                arg = slots_[j];
            }
        }
        row_min_[i] = best;
        row_arg_[i] = arg;
    }

    DistanceMatrix& linkage_;
    std::vector<std::size_t> slots_;
    std::vector<int> min_ids_;
    std::vector<double> row_min_;
    std::vector<std::size_t> row_arg_;
    // A true value stays valid through merges: the earlier cluster of a pair keeps its smaller id
    // and its place.
    bool ids_ascending_ = true;
};

}  // namespace

// Example with ascending ids: for radius 2 and distances 1 between entries 0 and 1, 1 between 1
// and 2, and 3 between 0 and 2, entries 0 and 1 merge first, their linkage to 2 becomes 3, and the
// result is {0, 1} and {2}.
void ClusterCandidateSolutions(const std::vector<ConsensusEntry>& entries, DistanceMatrix& distances, double radius_px,
                               std::vector<CandidateCluster>& clusters) {
    clusters.clear();
    const std::size_t n = entries.size();
    clusters.reserve(n);
    for (std::size_t i = 0; i < n; ++i) clusters.push_back(CandidateCluster{i});
    LinkageRows rows(entries, distances);
    CandidateCluster merged;
    std::size_t bi = 0;
    std::size_t bj = 0;
    while (clusters.size() > 1 && rows.BestPair(radius_px, bi, bj)) {
        rows.Merge(bi, bj);
        merged.clear();
        // std::merge needs both lists sorted by id; single entries are, and a merged list stays
        // so.
        std::merge(clusters[bi].begin(), clusters[bi].end(), clusters[bj].begin(), clusters[bj].end(),
                   std::back_inserter(merged),
                   [&](std::size_t a, std::size_t b) { return CandidateId(entries, a) < CandidateId(entries, b); });
        clusters[bi].swap(merged);
        // Erases the position Merge erased, so list positions keep matching those in rows.
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(bj));
    }
}

int ClusterMinCandidateId(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster) {
    int best = INT_MAX;
    for (std::size_t index : cluster) best = std::min(best, CandidateId(entries, index));
    return best;
}

double ClusterMinValidationRms(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t index : cluster) {
        // A NaN RMS compares false and is passed over; infinity remains when no member has a
        // number.
        best = std::min(best, entries[index].candidate->figures.validation_rms_px);
    }
    return best;
}

bool CompareClusters::operator()(const CandidateCluster& x, const CandidateCluster& y) const {
    if (x.size() != y.size()) return x.size() > y.size();
    const double rx = ClusterMinValidationRms(*entries_, x);
    const double ry = ClusterMinValidationRms(*entries_, y);
    // Compared exactly: a tolerance would not be transitive, which sorting requires.
    if (rx != ry) return rx < ry;
    return ClusterMinCandidateId(*entries_, x) < ClusterMinCandidateId(*entries_, y);
}
