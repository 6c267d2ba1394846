// AutoSolve from a rendered frame to a calibration: astrometry.net's Tycho-2
// indexes from the Debian package, the test solver through the real plug-in
// manager, frames drawn from the bright-star catalogue with a lens model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "solve/auto_solve.h"
#include "solve/auto_solve_fit_tools.h"
#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"

namespace {

using star_field::StarFieldConfig;
using star_field::TruthStar;

constexpr const char* kIndexFolder = "/usr/share/astrometry";
constexpr double kDeg = astro::kDegToRad;

// Where the lens model of `solution` puts the image centre on the sky.
void CentreDirection(const SkyFitSolution& solution, double& ra, double& dec) {
    // Undistort yields an offset, not a position: it has to be added to the pixel before the
    // pointing turns that pixel into a sky direction.
    double dx = 0.0, dy = 0.0;
    solution.distortion.Undistort(960.0, 540.0, dx, dy);
    solution.pointing.PixelToSky(960.0 + dx, 540.0 + dy, 960.0, 540.0, ra, dec);
}

// The orientation logged for the first solved crop (taken at the image centre), as a roll.
bool BlindRollDeg(const LogCapture& log, double& roll_deg) {
    // The first line holding both markers wins; without one the function returns false and leaves
    // roll_deg untouched.
    for (const std::string& line : log.Lines()) {
        const auto at = line.find("orient=");
        if (line.find("solved RA=") == std::string::npos || at == std::string::npos) continue;
        // 7 is the length of "orient="; stod stops at the first character that is not part of the
        // number.
        const double orient = std::stod(line.substr(at + 7));
        // The logged angle and the roll differ by half a turn: orient -163 gives -163 + 180 = 17
        // degrees.
        roll_deg = WrapPi((orient + 180.0) * kDeg) / kDeg;
        return true;
    }
    return false;
}

struct FieldCase {
    double ra_deg;
    double dec_deg;
    double roll_deg;
};

// GoogleTest finds this by argument-dependent lookup and prints the field in readable form when a
// case fails.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << "RA " << c.ra_deg << " Dec " << c.dec_deg << " roll " << c.roll_deg;
}

class AutoSolveEndToEnd : public ::testing::TestWithParam<FieldCase> {
protected:
    static void SetUpTestSuite() {
        manager = new PluginManager();
        manager->LoadDirectory(SfsolveFixtureDir());
    }
    static void TearDownTestSuite() { delete manager; }
    static PluginManager* manager;
};
PluginManager* AutoSolveEndToEnd::manager = nullptr;

TEST_P(AutoSolveEndToEnd, SolvesAndCalibratesARenderedFrame) {
    const FieldCase& c = GetParam();
    const StarFieldConfig config = star_field::SixtyDegreeFrame(c.ra_deg, c.dec_deg, c.roll_deg);
    // Not const, because the image is moved into the run below; the truth list stays behind for
    // the checks.
    star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    const SkyFitSolverPluginEntry* entry = FindPluginEntry(manager->skyfit_solver, "DEFAULT");
    ASSERT_NE(entry, nullptr);

    SkyFitDistortion requested;
    // Type 4 is the model whose key is "poly3r3", expected in the result below.
    requested.type = 4;
    requested.equal_aspect = true;
    AutoSolveResult result;
    std::atomic<bool> done{false};
    // The capture has to be in place before the run starts, since the roll check reads the blind
    // solution from the log.
    LogCapture log(spdlog::level::info);
    std::thread run(AutoSolve, &result, &done, std::move(field.image), std::string(kIndexFolder),
                    GetBrightStarCatalog(), 6.5f, 1.7e9, 40.0, 116.0, 60.0, 0.0, -1000.0, 7, *entry, std::string("{}"),
                    requested);
    run.join();
    ASSERT_TRUE(done.load());

    ASSERT_EQ(result.outcome, 3) << result.status;
    EXPECT_EQ(result.model, "poly3r3");
    EXPECT_EQ(result.camera_id, 7);
    EXPECT_TRUE(result.has_solution);
    EXPECT_LE(result.final_rms_px, 1.0);

    // Every drawn star lands where it was drawn.
    std::vector<CatalogStar> stars;
    // Stars are gathered in the order of the truth list, so a projected star's catalog_index also
    // indexes field.truth. The size check below guards that pairing and shows that projection
    // dropped none.
    const CatalogView view = GetBrightStarCatalog();
    for (const TruthStar& t : field.truth)
        for (std::size_t i = 0; i < view.count; ++i)
            if (view.stars[i].hr == t.id) stars.push_back(view.stars[i]);
    const auto mapped = ProjectCatalogStars(stars, result.solution, {}, 1920, 1080, 960.0, 540.0);
    ASSERT_EQ(mapped.size(), field.truth.size());
    std::vector<double> errors;
    for (const ProjectedStar& p : mapped) {
        const TruthStar& t = field.truth[static_cast<std::size_t>(p.catalog_index)];
        errors.push_back(std::hypot(p.x - t.x, p.y - t.y));
    }
    // Sorting puts the worst error last and the median in the middle: with 101 errors that is
    // index 50.
    std::sort(errors.begin(), errors.end());
    EXPECT_LE(errors.back(), 1.0);
    EXPECT_LE(errors[errors.size() / 2], 0.3);

    // The centres are compared through the lens, not as raw pointing values, because a constant
    // term in the distortion can offset a shift of the pointing.
    double ra_true = 0.0, dec_true = 0.0, ra_fit = 0.0, dec_fit = 0.0;
    CentreDirection(config.solution, ra_true, dec_true);
    CentreDirection(result.solution, ra_fit, dec_fit);
    EXPECT_LE(AngularSeparation(ra_true, dec_true, ra_fit, dec_fit) / kDeg, 0.05);

    double blind_roll = 0.0;
    ASSERT_TRUE(BlindRollDeg(log, blind_roll));
    // The difference is wrapped as well, so that 179 and -179 degrees count as 2 degrees apart
    // instead of 358.
    EXPECT_LE(std::fabs(WrapPi((blind_roll - c.roll_deg) * kDeg) / kDeg), 1.0);
    EXPECT_NE(log.Text().find("Stage1 rollFlip=0 ok=true"), std::string::npos);
}

// The second field has a negative roll and lies at RA 359, so its 60 degree width straddles the
// step from 360 to 0.
INSTANTIATE_TEST_SUITE_P(Fields, AutoSolveEndToEnd,
                         ::testing::Values(FieldCase{80.0, 25.0, 17.0}, FieldCase{359.0, 60.0, -40.0}),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             // Test names must be unique and may hold no spaces or signs, so the
                             // declination picks one of two fixed names.
                             return info.param.dec_deg < 40.0 ? std::string("Ra80Dec25") : std::string("Ra359Dec60");
                         });

}  // namespace
