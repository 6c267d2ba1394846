#pragma once
// A promoted candidate as the recalibration service stores it: an event PNG
// of a star field rendered through a known calibration (type-1 distortion) at
// a night time of the default station, and its row with solution and details
// texts whose residuals come from the program's own projection.
#include <cstdint>
#include <string>
#include <vector>

#include "records/station_cfg.h"
#include "astro/projection.h"
#include "report/astrometry_report_input.h"
#include "imaging/image.h"
#include "store/recalibration_records.h"

namespace report_fixture {

constexpr double kEventTime = 1768485600.0;  // 2026-01-15 22:00 at UTC+8
constexpr int kNightId = 7;
constexpr int kCandidateId = 42;
constexpr const char* kRootFingerprint = "root-fp-0123";

struct FixtureOptions {
    int width = 1920;
    int height = 1080;
    bool bgr = false;        // else a gray PNG
    int max_matches = 40;    // brightest stars inside the frame
    bool write_png = true;   // the bench writes its own
    std::string png_source;  // an event PNG of these options made before, copied instead of rendered
};

struct Fixture {
    StationCfg station;
    SkyFitSolution solution;  // as the stored text reads back
    std::string event_path;
    CameraAutoCalibrationCandidate candidate;
};

// The calibration made half an hour before the event, pointing high in the
// south with a roll and a radial distortion.
SkyFitSolution FixtureCalibration(int width, int height, const StationCfg& station);

ProjectionContext EventContext(const StationCfg& station, double event_time);

// Renders the field into `folder`/<name>.png and builds the candidate row.
Fixture MakeFixture(const std::string& folder, const std::string& name, const FixtureOptions& options);

// The details text of a row from these lists, in the stored key names.
std::string DetailsJson(const std::vector<StarObservation>& observations, const std::vector<CatalogStar>& catalog,
                        const std::vector<AstrometryReportMatch>& matches, const std::vector<StarResidual>& residuals);

// The report record the night finalisation would pass for the fixture.
AstrometryReportInput FixtureInput(const Fixture& fixture);

// Residuals through an independent chain of the projection steps.
bool IndependentProjection(const AstrometryReportInput& input, const CatalogStar& star, double& x, double& y);

// Writes an image as PNG through the image kit.
bool WritePng(const std::string& path, const Image& image);

}  // namespace report_fixture
