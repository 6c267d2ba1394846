#pragma once
// Conversions between the program's calibration records and the fixed-layout
// records of the solver plug-in interface. Shared by the solver host and by
// anything that plays the plug-in's side (the test solver).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "plugins/api/sfsolve_records.h"

// The input arrays of one plug-in call; built afresh per call, never passed itself.
struct SfsolveInputs {
    std::vector<SfsolveObservation> observations;
    std::vector<SfsolveCatalogStar> stars;
    std::vector<SfsolveMatch> matches;
    std::int32_t observation_count = 0;
    std::int32_t star_count = 0;
    std::int32_t match_count = 0;
};

// Stores the three counts in order; false at the first that exceeds 2^31 - 1,
// leaving the later counts unset.
bool StoreSolverInputCounts(std::size_t observations, std::size_t stars, std::size_t matches, SfsolveInputs& out);

// Appends the lists to `out`; false (nothing appended) when a list is too long.
bool MarshalSolverInputs(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& stars,
                         const std::vector<StarMatch>& matches, SfsolveInputs& out);

SfsolveObservation ObservationToAbi(const StarObservation& observation);
StarObservation ObservationFromAbi(const SfsolveObservation& record);
SfsolveCatalogStar CatalogStarToAbi(const CatalogStar& star);
SfsolveMatch MatchToAbi(const StarMatch& match);
SfsolveProjectionContext ProjectionContextToAbi(const ProjectionContext& context);
ProjectionContext ProjectionContextFromAbi(const SfsolveProjectionContext& record);

// Lists longer than the record's room (32 params, 16 per axis) are cut.
SfsolveSolution SkyFitSolutionToAbi(const SkyFitSolution& solution);
SkyFitSolution SkyFitSolutionFromAbi(const SfsolveSolution& record);
// Counts are clamped to the record's room; the type is taken unchecked.
SkyFitDistortion SkyFitDistortionFromAbi(const SfsolveDistortion& record);
