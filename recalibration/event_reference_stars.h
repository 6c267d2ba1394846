#pragma once
// The two star lists of an event's solve: checks on the measured stars, and
// the bright catalogue stars a solution places on or near the image.

#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_match.h"
#include "solve/star_observation.h"
#include "catalog/catalog_star.h"

// Entry i of `projected` is the image position of entry i of `stars`.
struct ProjectedCatalog {
    std::vector<CatalogStar> stars;
    std::vector<ProjectedStar> projected;
};

// Ids not negative and unique, numbers finite, positions inside the image and
// distinct; `duplicate` tells a repeat from other faults.
bool ValidateEventObservations(const std::vector<StarObservation>& observations, int width, int height,
                               bool& duplicate);
// Image pixel of a J2000 place under a solution about (cx, cy), distortion
// applied; false when it cannot be projected or is not finite.
bool ProjectPlaceToImage(const SkyFitSolution& solution, const ProjectionContext& context, double ra_rad,
                         double dec_rad, double cx, double cy, double& x, double& y);
// Stars to magnitude 6.5 within 12 px of the image, in catalogue order.
ProjectedCatalog ProjectCatalogForEvent(CatalogView catalog, const SkyFitSolution& solution,
                                        const ProjectionContext& context, int width, int height);
// Appends every matched star missing from `stars`, then orders by hr; false
// when the catalogue lacks a matched id.
bool AppendMatchedCatalogStars(CatalogView catalog, const std::vector<StarMatch>& matches,
                               std::vector<CatalogStar>& stars);
