#pragma once
// Anchors: image stars tied to sky positions through one solved crop's
// astrometry.net match, ranked for the stage-1 pointing fit.

#include <cstdint>
#include <vector>

#include "solve/star_observation.h"
#include "catalog/catalog_star.h"
#include "imaging/image.h"

struct match_struct;  // astrometry.net's MatchObj

// A crop's pixel rectangle in the whole image.
struct CropRect {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A star as handed to the solver: relative to the crop's top-left corner.
struct CropStar {
    double x = 0.0;
    double y = 0.0;
};

struct AutoSolveAnchor {
    StarObservation observation;
    CatalogStar star{-1, "", 0.0, 0.0, 99.0f, 99.0f, 0xFFFFFFFFu};
    double weight = 1.0;  // in the stage-1 fit
    double score = 0.0;   // higher is better
    double r_norm = 0.0;
};

// Distance from (cx, cy) over hd, clamped to [0, 1]; 0 when hd <= 1e-6.
double NormalizedRadius(double x, double y, double cx, double cy, double hd);

// Index of the nearest observation within `radius` (inclusive), or -1; on a
// tie the later one wins.
std::int32_t FindNearestObservation(const std::vector<StarObservation>& pool, double x, double y, double radius);

// A synthetic catalogue record "anchor_<id>" at the given sky position.
CatalogStar MakeAnchorCatalogStar(std::int32_t id, double ra_rad, double dec_rad);

// At most 24 anchors, best first; empty without a match or correspondences.
// The counters are shared by every crop of a run: the catalogue id counts
// down, the observation id up.
std::vector<AutoSolveAnchor> ExtractAnchors(const match_struct* match, const CropRect& crop,
                                            const std::vector<CropStar>& field, const Image& image,
                                            const std::vector<StarObservation>& pool, double cx, double cy, double hd,
                                            std::int32_t& next_catalog_id, std::int32_t& next_observation_id);
