#pragma once
// What a report accepts: element and calibration rules, the projection of
// catalogue stars into the event image, and the residual check that must
// agree with that projection.
#include <cstdint>
#include <unordered_map>

#include "astro/projection.h"
#include "astro/skyfit_solution.h"
#include "solve/star_observation.h"
#include "plugins/api/sfsolve_records.h"
#include "catalog/catalog_star.h"
#include "report/report_point.h"

struct AstrometryReportInput;
struct AstrometryReportMatch;

struct ReportRms {
    double px = 0.0;
    double arcsec = 0.0;
};

// The writer's lookup tables; the pointers borrow the input's elements.
struct ReportTables {
    std::unordered_map<std::int32_t, const StarObservation*> observations;  // by id
    std::unordered_map<std::int32_t, const CatalogStar*> catalog;           // by hr
    std::unordered_map<std::int32_t, ReportPoint> projections;              // by hr; stars that project
};

// Relative 1e-7 with a floor of 1e-7.
bool NearlyEqual(double a, double b, double scale);

bool IsValidObservation(const StarObservation& o, std::int32_t width, std::int32_t height);
bool IsValidCatalogStar(const CatalogStar& star);
bool IsValidReportMatch(const AstrometryReportMatch& m);
bool IsValidResidual(const StarResidual& r);
bool IsValidReportSolution(const SkyFitSolution& s);
bool IsConsistentDistortionLayout(const SkyFitDistortion& d);

// Ideal projection at the event pointing, then the calibration's distortion.
bool ProjectCatalogStarToPixel(const CatalogStar& star, const SkyFitSolution& calibration,
                               const SkyFitPointing& event_pointing, const ProjectionContext& context, double cx,
                               double cy, double& x, double& y);

// Every stored residual equals catalogue minus observed through the same
// projection; fills the RMS figures when true.
bool CheckResidualConsistency(const AstrometryReportInput& input, const ReportTables& tables, ReportRms& rms);
