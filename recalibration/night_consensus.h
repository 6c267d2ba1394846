#pragma once
// Chooses at most one of a camera's qualified candidates of a night as its
// next calibration, or tells why the night ends without one.

#include <string>
#include <unordered_map>
#include <vector>

#include "astro/calibration_snapshot.h"
#include "recalibration/night_consensus_candidate.h"
#include "records/event_recalibration_config.h"
#include "records/station_cfg.h"

struct NightConsensusResult {
    int selected_candidate_id = -1;
    std::string reason;
    std::unordered_map<int, int> cluster_ids;  // candidate id -> cluster number, 0 dominant
};

NightConsensusResult SelectNightConsensus(const std::vector<NightConsensusCandidate>& candidates,
                                          const CalibrationSnapshot& base, const StationCfg& station,
                                          const EventRecalibrationConfig& settings);

// The steps before any pair is measured: the checks of base, station,
// settings and candidates, one candidate per event, and the survivors'
// entries (ascending id) at the night's reference time. False with the
// reason set in `result` when the night ends here.
bool PrepareConsensusEntries(const std::vector<NightConsensusCandidate>& candidates, const CalibrationSnapshot& base,
                             const StationCfg& station, const EventRecalibrationConfig& settings,
                             NightConsensusResult& result, std::vector<ConsensusEntry>& entries,
                             ProjectionContext& context);
// The steps after the clustering: `clusters` sorted with CompareClusters
// are numbered into `result`, then the dominant one is judged and its best
// member chosen.
void DecideNightConsensus(const std::vector<ConsensusEntry>& entries, const std::vector<CandidateCluster>& clusters,
                          const EventRecalibrationConfig& settings, NightConsensusResult& result);

bool IsValidConsensusConfig(const EventRecalibrationConfig& settings);
// IsValid, and a positive degree scale and RMS figures not below 0.
bool IsPlausibleSolution(const SkyFitSolution& solution);
double MedianEventTime(const std::vector<NightConsensusCandidate>& candidates);
