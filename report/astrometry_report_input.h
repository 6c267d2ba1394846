#pragma once
// The record the recalibration service hands to the astrometry report writer,
// and the names of the two report files beside the event image.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "records/station_cfg.h"
#include "astro/skyfit_solution.h"
#include "solve/star_observation.h"
#include "plugins/api/sfsolve_records.h"
#include "catalog/catalog_star.h"

// Not the solver's match: the last two values are residual magnitudes.
struct AstrometryReportMatch {
    std::int32_t obs_id = -1;
    std::int32_t catalog_id = -1;  // a catalogue star's hr
    double weight = 0.0;
    double residual_px = 0.0;
    double residual_arcsec = 0.0;
};

struct AstrometryReportInput {
    std::string event_image_path;  // canonical path texts
    std::string report_image_path;
    std::string report_json_path;
    std::string report_identity;
    std::int32_t image_width = 0;
    std::int32_t image_height = 0;
    double event_time = 0.0;  // Unix seconds, UTC
    StationCfg station;
    SkyFitSolution solution;
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> catalog_stars;
    std::vector<AstrometryReportMatch> matches;
    std::vector<StarResidual> residuals;  // the i-th belongs to the i-th match
};

// x.png gives x.astrometry.png and x.astrometry.json in the same folder.
std::pair<std::string, std::string> AstrometryReportPaths(const AstrometryReportInput& input);

// Narrow path text in canonical form (narrow text is UTF-8 here, taken as it is).
std::string CanonicalNarrowPath(const std::string& path_text);
