#pragma once
// One qualified candidate of a night as the consensus reads it, and its
// working form with the pointing carried to the night's reference time.

#include <cstdint>
#include <string>
#include <vector>

#include "astro/skyfit_solution.h"
#include "recalibration/event_solve_result.h"
#include "recalibration/sample_points.h"

struct NightConsensusCandidate {
    std::int32_t id = -1;
    std::int32_t event_id = -1;
    double event_time = 0.0;  // Unix seconds
    std::int32_t image_width = 0;
    std::int32_t image_height = 0;
    SkyFitSolution solution;  // pointing holds for event_time
    EventSolveFigures figures;
    std::string root_fingerprint;
};

struct ConsensusEntry {
    const NightConsensusCandidate* candidate = nullptr;  // not owned
    SkyFitSolution solution;                             // pointing at the reference time
    CarriedSamples carried{};                            // the sample points through `solution`, kept for every pair
};

// n x n pair disagreements in pixels, row-major; the diagonal stays 0.
struct DistanceMatrix {
    std::size_t n = 0;
    std::vector<double> values;

    void Reset(std::size_t size) {
        n = size;
        values.assign(size * size, 0.0);
    }
    double& At(std::size_t i, std::size_t j) { return values[i * n + j]; }
    double At(std::size_t i, std::size_t j) const { return values[i * n + j]; }
};

// Entry indices in ascending candidate id.
using CandidateCluster = std::vector<std::size_t>;
