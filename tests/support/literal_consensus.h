#pragma once
// The night consensus read word for word, as the reference the fast path is
// held to: each direction of a pair measured in full from the sample pixel,
// linkages recomputed from the members, every cluster pair scanned per merge.

#include <vector>

#include "recalibration/night_consensus.h"

bool LiteralMeasureDisagreement(const SkyFitSolution& a, const SkyFitSolution& b, const ProjectionContext& context,
                                int width, int height, double& running_max_px);
bool LiteralDisagreementMatrix(const std::vector<ConsensusEntry>& entries, const ProjectionContext& context, int width,
                               int height, DistanceMatrix& distances);
void LiteralClusterCandidateSolutions(const std::vector<ConsensusEntry>& entries, const DistanceMatrix& distances,
                                      double radius_px, std::vector<CandidateCluster>& clusters);
// `distances` receives the matrix the reference measured (empty when the
// night ended before measuring).
NightConsensusResult LiteralSelectNightConsensus(const std::vector<NightConsensusCandidate>& candidates,
                                                 const CalibrationSnapshot& base, const StationCfg& station,
                                                 const EventRecalibrationConfig& settings, DistanceMatrix& distances);
