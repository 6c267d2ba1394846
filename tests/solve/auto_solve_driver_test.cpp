// The AutoSolve driver's early exits: each leaves one reason, a fresh result
// and the done flag set, on the run's own thread.
#include "solve/auto_solve.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A noise-free frame with `count` well separated stars.
Image FewStars(int count) {
    // Star i sits at x = 200 + 180i with y cycling through 300, 360 and 420, so neighbours are at
    // least 180 px apart. Index 9 lands at x = 1820, the last one inside a 1920 px wide frame.
    star_field::StarFieldConfig config;
    config.noise_sigma = 0.0;
    std::vector<star_field::TruthStar> stars;
    for (int i = 0; i < count; ++i) {
        star_field::TruthStar t;
        t.x = 200.0 + 180.0 * i;
        t.y = 300.0 + 60.0 * (i % 3);
        t.flux = 3000.0;
        stars.push_back(t);
    }
    return star_field::PaintStars(config, stars);
}

// The plug-in manager is shared by the suite, while result, done and dir are new for each test.
// Within one test result carries over from one Run to the next, so a test can check that a run
// clears what it finds there.
class AutoSolveDriver : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        manager = new PluginManager();
        manager->LoadDirectory(SfsolveFixtureDir());
    }
    static void TearDownTestSuite() { delete manager; }

    // Runs on a thread of its own, as the calibration page does.
    void Run(Image image, const std::string& folder, const std::string& options = "{}") {
        // A failed assertion here returns from Run alone, so the calling test goes on to its own
        // checks.
        const SkyFitSolverPluginEntry* entry = FindPluginEntry(manager->skyfit_solver, "DEFAULT");
        ASSERT_NE(entry, nullptr);
        // Cleared so that a second Run in the same test has to set the flag again.
        done = false;
        // std::thread stores its own copies of the arguments, so result and done go in as pointers
        // to the fixture's members. The 12 is the camera id that ExpectFailure looks for.
        std::thread run(AutoSolve, &result, &done, std::move(image), folder, GetBrightStarCatalog(), 6.0f, 0.0, 40.0,
                        116.0, 0.0, 0.0, -1000.0, 12, *entry, options, SkyFitDistortion{});
        // Joining first makes the run's writes to result visible here, with no race against the
        // checks.
        run.join();
    }

    // A previous run's lists, which every new run must clear.
    void Dirty() {
        // Outcome 3 with a solution looks like a success, so a value left behind shows up in
        // ExpectFailure.
        result.outcome = 3;
        result.has_solution = true;
        result.matches.resize(5);
        result.observations.resize(5);
        result.catalog_stars.resize(5);
        result.residuals.resize(5);
        result.model = "poly3r3";
    }

    // The status is built from the detail: "cancelled" gives "Auto Solve failed | cancelled".
    void ExpectFailure(const std::string& detail) {
        EXPECT_TRUE(done.load());
        EXPECT_EQ(result.outcome, 0);
        EXPECT_EQ(result.detail, detail);
        EXPECT_EQ(result.status, "Auto Solve failed | " + detail);
        EXPECT_EQ(result.camera_id, 12);
        EXPECT_FALSE(result.has_solution);
        EXPECT_TRUE(result.matches.empty() && result.observations.empty() && result.catalog_stars.empty() &&
                    result.residuals.empty() && result.model.empty());
    }

    static PluginManager* manager;
    AutoSolveResult result;
    std::atomic<bool> done{false};
    TempDir dir;
};
PluginManager* AutoSolveDriver::manager = nullptr;

// The plug-in's own refusal text follows a fixed prefix in the detail. The empty pool log shows
// that the backend is configured before stars are extracted.
TEST_F(AutoSolveDriver, ARefusedSolverStopsBeforeExtraction) {
    Dirty();
    LogCapture log;
    Run(FewStars(12), "/usr/share/astrometry", R"({"reject_configure":"licence expired"})");
    ExpectFailure("SkyFit solver backend unavailable: licence expired");
    EXPECT_TRUE(log.With("info|[AutoSolve] observation pool").empty());
}

TEST_F(AutoSolveDriver, OnlyGray8ImagesAreSolved) {
    Image bgr(640, 480, ImageFormatBgr24);
    Dirty();
    Run(std::move(bgr), "/usr/share/astrometry");
    ExpectFailure("输入图像无效");
    // A default-constructed image meets the same refusal, this time on the result the first run
    // left.
    Run(Image{}, "/usr/share/astrometry");
    ExpectFailure("输入图像无效");
}

// Seven stars fail the count, while the nine used in the folder tests get past it to the index
// search.
TEST_F(AutoSolveDriver, SevenStarsAreTooFew) {
    Dirty();
    LogCapture log;
    Run(FewStars(7), "/usr/share/astrometry");
    ExpectFailure("Star detection failed or too few refined stars");
    EXPECT_EQ(log.With("info|[AutoSolve] observation pool: ").front(), "7 refined stars");
    EXPECT_EQ(log.With("info|[AutoSolve] image ").front(), "1920x1080, index dir: /usr/share/astrometry");
}

TEST_F(AutoSolveDriver, AFolderWithoutIndexes) {
    fs::create_directory(dir / "indexes");
    Run(FewStars(9), dir / "indexes");
    ExpectFailure("No valid index files found in " + (dir / "indexes"));
}

TEST_F(AutoSolveDriver, ACancelledRunEndsSoonAsAFailureAndSetsTheDoneFlag) {
    const SkyFitSolverPluginEntry* entry = FindPluginEntry(manager->skyfit_solver, "DEFAULT");
    ASSERT_NE(entry, nullptr);
    std::atomic<bool> cancel{false};
    // The thread holds a pointer to cancel, so the flag has to outlive the run.
    std::thread run(CancellableAutoSolve, &result, &done, star_field::NoSkyFrame(), "/usr/share/astrometry",
                    GetBrightStarCatalog(), 6.0f, 0.0, 40.0, 116.0, 0.0, 0.0, -1000.0, 12, *entry, "{}",
                    SkyFitDistortion{}, &cancel);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_FALSE(done.load()) << result.status;  // still searching: the cancel cuts a real run short
    cancel.store(true);
    const auto cancelled_at = std::chrono::steady_clock::now();
    // A whole unsolvable search takes minutes; a cancelled one ends within the running crop.
    while (!done.load() && std::chrono::steady_clock::now() - cancelled_at < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - cancelled_at).count();
    EXPECT_TRUE(done.load()) << waited;
    // join has no time limit, so the 20 s deadline is checked before it.
    run.join();
    ExpectFailure("cancelled");
}

// A link to itself cannot be resolved, so looking into it raises a file system error inside the
// run. The wording around the path belongs to the library, so the test searches for the path alone
// and does not use ExpectFailure.
TEST_F(AutoSolveDriver, AFolderErrorIsCaughtAndReported) {
    fs::create_symlink(dir / "loop", dir / "loop");
    Dirty();
    LogCapture log;
    Run(FewStars(9), dir / "loop");
    EXPECT_TRUE(done.load());
    EXPECT_EQ(result.outcome, 0);
    EXPECT_NE(result.detail.find(dir / "loop"), std::string::npos) << result.detail;
    EXPECT_EQ(result.status, "Auto Solve failed | " + result.detail);
    EXPECT_EQ(result.camera_id, 12);
    EXPECT_TRUE(result.matches.empty());
    EXPECT_EQ(log.With("error|[AutoSolve] run failed: ").front(), result.detail);
}

}  // namespace
