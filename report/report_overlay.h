#pragma once
// The annotated report picture: sky grid, matches, catalogue stars,
// observations, residual vectors, centre, north and a table of figures.
#include <cstdint>
#include <vector>

#include "astro/projection.h"
#include "report/report_canvas.h"
#include "report/report_rules.h"

struct AstrometryReportInput;

float CatalogMarkerRadius(float faintest_magnitude, float magnitude);
float ObservationMarkerHalfSize(double fwhm);

// Unit image vector towards celestial north at the image centre.
bool NorthDirection(const AstrometryReportInput& input, const SkyFitPointing& event_pointing,
                    const ProjectionContext& context, ReportPoint& north);

void DrawReportOverlay(ReportCanvas& canvas, const AstrometryReportInput& input, const ReportTables& tables,
                       const SkyFitPointing& event_pointing, const ProjectionContext& context, const ReportRms& rms);

// PNG bytes of the canvas; empty on failure or when over the file limit.
// The canvas's rows are turned to RGB order on the way: it is done with.
std::vector<std::uint8_t> EncodeReportPng(ReportCanvas& canvas);
