/*
 * Picks a night's consensus by direct computation. Prepared entries are compared pair by pair into
 * a matrix of worst pixel distances, merged into clusters, sorted and handed to the decision step.
 * Matrix indices and cluster members are both positions in the entry list, so that list must keep
 * its order from measuring to deciding.
 */
#include "literal_consensus.h"

#include <algorithm>
#include <cmath>

#include "astro/time_coords.h"
#include "recalibration/solution_clustering.h"

namespace {

// Gives the pixel where solution s places a sky direction. The pointing yields a pixel without
// distortion, then Distort changes its offset from the centre in place. On false, x and y are not
// to be used.
bool ProjectThrough(const SkyFitSolution& s, const ProjectionContext& context, double ra, double dec, double cx,
                    double cy, double& x, double& y) {
    double u = 0.0;
    double v = 0.0;
    if (!ProjectJ2000ToPixel(s.pointing, context, ra, dec, cx, cy, u, v)) return false;
    double dx = u - cx;
    double dy = v - cy;
    s.distortion.Distort(cx, cy, dx, dy);
    x = cx + dx;
    y = cy + dy;
    return std::isfinite(x) && std::isfinite(y);
}

}  // namespace

// Takes the centre and the four corner pixels to the sky through a, then back to pixels through
// both a and b, and raises running_max_px to the largest gap. The value is never lowered, so a
// caller starts it at 0 and can chain calls.
bool LiteralMeasureDisagreement(const SkyFitSolution& a, const SkyFitSolution& b, const ProjectionContext& context,
                                int width, int height, double& running_max_px) {
    const double cx = width * 0.5;
    const double cy = height * 0.5;
    const double points[5][2] = {{cx, cy}, {0, 0}, {width - 1.0, 0}, {0, height - 1.0}, {width - 1.0, height - 1.0}};
    for (const auto& p : points) {
        double dx = p[0] - cx;
        double dy = p[1] - cy;
        a.distortion.Undistort(cx, cy, dx, dy);
        double ra = 0.0;
        double dec = 0.0;
        a.pointing.PixelToSky(cx + dx, cy + dy, cx, cy, ra, dec);
        if (context.refraction) CorrectForRefraction(context.jd, context.lat_rad, context.lon_rad, ra, dec);
        if (!std::isfinite(ra) || !std::isfinite(dec)) return false;
        double ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
        // a is projected forward again instead of reusing p, so an error left by Undistort enters
        // both pixels through the same ra and dec.
        if (!ProjectThrough(a, context, ra, dec, cx, cy, ax, ay)) return false;
        if (!ProjectThrough(b, context, ra, dec, cx, cy, bx, by)) return false;
        const double d = std::hypot(bx - ax, by - ay);
        // Must come before std::max, which would hand back a NaN d and store it as the maximum.
        if (!std::isfinite(d)) return false;
        running_max_px = std::max(d, running_max_px);
    }
    return true;
}

bool LiteralDisagreementMatrix(const std::vector<ConsensusEntry>& entries, const ProjectionContext& context, int width,
                               int height, DistanceMatrix& distances) {
    distances.Reset(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            double d = 0.0;
            // d runs through both calls and ends as the larger of the two directions, which need
            // not agree. That one value fills both halves of the matrix.
            if (!LiteralMeasureDisagreement(entries[i].solution, entries[j].solution, context, width, height, d) ||
                !LiteralMeasureDisagreement(entries[j].solution, entries[i].solution, context, width, height, d)) {
                return false;
            }
            distances.At(i, j) = d;
            distances.At(j, i) = d;
        }
    }
    return true;
}

// Starts with one cluster per entry and merges the closest pair until none lies within radius_px.
// The distance of two clusters is that of their farthest members. With distances 0-1 = 2, 1-2 = 3,
// 0-2 = 6 and radius 5, the result is {0, 1} and {2}, since adding 2 would make 6.
void LiteralClusterCandidateSolutions(const std::vector<ConsensusEntry>& entries, const DistanceMatrix& distances,
                                      double radius_px, std::vector<CandidateCluster>& clusters) {
    clusters.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) clusters.push_back({i});
    for (;;) {
        bool found = false;
        double best_h = 0.0;
        int best_lo = 0, best_hi = 0;
        std::size_t best_i = 0, best_j = 0;
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            for (std::size_t j = i + 1; j < clusters.size(); ++j) {
                double h = 0.0;
                bool first = true;
                for (std::size_t p : clusters[i]) {
                    for (std::size_t q : clusters[j]) {
                        if (first || distances.At(p, q) > h) h = distances.At(p, q);
                        first = false;
                    }
                }
                // The negated form also refuses a NaN linkage or radius.
                if (!(h <= radius_px)) continue;
                const int a = ClusterMinCandidateId(entries, clusters[i]);
                const int b = ClusterMinCandidateId(entries, clusters[j]);
                const int lo = std::min(a, b), hi = std::max(a, b);
                // Linkages within 1e-9 count as equal, and the lower candidate ids decide: ids (1,
                // 5) win over (2, 3).
                if (!found || h < best_h - 1e-9 ||
                    (std::fabs(h - best_h) <= 1e-9 && (lo < best_lo || (lo == best_lo && hi < best_hi)))) {
                    found = true;
                    best_h = h;
                    best_lo = lo;
                    best_hi = hi;
                    best_i = i;
                    best_j = j;
                }
            }
        }
        if (!found) return;
        clusters[best_i].insert(clusters[best_i].end(), clusters[best_j].begin(), clusters[best_j].end());
        std::sort(clusters[best_i].begin(), clusters[best_i].end(),
                  [&](std::size_t a, std::size_t b) { return entries[a].candidate->id < entries[b].candidate->id; });
        // best_j is greater than best_i, so the erase does not move the merged cluster.
        clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(best_j));
    }
}

NightConsensusResult LiteralSelectNightConsensus(const std::vector<NightConsensusCandidate>& candidates,
                                                 const CalibrationSnapshot& base, const StationCfg& station,
                                                 const EventRecalibrationConfig& settings, DistanceMatrix& distances) {
    NightConsensusResult result;
    std::vector<ConsensusEntry> entries;
    ProjectionContext context;
    distances.Reset(0);
    // On false the result goes back as the preparation left it.
    if (!PrepareConsensusEntries(candidates, base, station, settings, result, entries, context)) return result;
    if (!LiteralDisagreementMatrix(entries, context, base.width, base.height, distances)) {
        result.reason = "invalid_candidate";
        return result;
    }
    std::vector<CandidateCluster> clusters;
    LiteralClusterCandidateSolutions(entries, distances, settings.cluster_radius_px, clusters);
    std::sort(clusters.begin(), clusters.end(), CompareClusters(entries));
    DecideNightConsensus(entries, clusters, settings, result);
    return result;
}
