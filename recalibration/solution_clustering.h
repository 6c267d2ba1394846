#pragma once
// How far two candidate solutions disagree in pixels, the complete-linkage
// grouping of a night's candidates by that distance and the ranking of the
// groups.

#include <climits>
#include <vector>

#include "astro/projection.h"
#include "recalibration/night_consensus_candidate.h"

// Raises `running_max_px` to the largest displacement of the five sample
// points carried through `a` and seen through `b`; false when any step fails.
bool MeasureSolutionDisagreement(const SkyFitSolution& a, const SkyFitSolution& b, const ProjectionContext& context,
                                 int width, int height, double& running_max_px);

// Fills each entry's carried samples, then the matrix with the larger of both
// directions per pair. False when any measurement fails.
bool BuildDisagreementMatrix(std::vector<ConsensusEntry>& entries, const ProjectionContext& context, int width,
                             int height, DistanceMatrix& distances);

// Complete linkage up to `radius_px` (a linkage equal to the radius merges);
// linkages within 1e-9 of each other count as equal and the pair of smaller
// member ids merges first. `distances` serves as the linkage working space
// and holds linkages, not distances, afterwards.
void ClusterCandidateSolutions(const std::vector<ConsensusEntry>& entries, DistanceMatrix& distances, double radius_px,
                               std::vector<CandidateCluster>& clusters);

int ClusterMinCandidateId(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster);
double ClusterMinValidationRms(const std::vector<ConsensusEntry>& entries, const CandidateCluster& cluster);

// Larger first, then the smaller best validation RMS, then the smaller id.
class CompareClusters {
public:
    explicit CompareClusters(const std::vector<ConsensusEntry>& entries) : entries_(&entries) {}
    bool operator()(const CandidateCluster& x, const CandidateCluster& y) const;

private:
    const std::vector<ConsensusEntry>* entries_;
};
