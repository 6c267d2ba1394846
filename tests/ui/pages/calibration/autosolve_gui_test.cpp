// The Manual tab on the real window while AutoSolve runs, in English and
// Chinese: the index folder row, the greyed button with its running
// indicator, the status line. The run is a stand-in held until the end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "app/services.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "tests/support/solve_frames.h"
#include "tests/support/star_field.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/manual_workbench.h"

namespace {

// Takes a screenshot of the manual calibration tab in a real window while an AutoSolve run is in
// progress, once per language parameter. SetUp gives the global plug-in manager and solver backend
// the same type name, which the launch needs to find a solver. The run's body is replaced by one
// that waits on a condition variable, so the run cannot end while the picture is taken. TearDown
// has to set release_ before it drops the page, because the page waits for its run; the backend
// and plug-ins go after it.
class AutoSolveScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        Plugins = std::make_unique<PluginManager>();
        Plugins->skyfit_solver["DEFAULT"].type = "DEFAULT";
        SolverBackend = std::make_unique<SkyFitSolverBackend>();
        SolverBackend->type_name = "DEFAULT";
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        page_.reset();
        SolverBackend.reset();
        Plugins.reset();
    }

    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    // Held by the fixture rather than the test body, so a failed assertion leaves the page to
    // TearDown, which releases the run first.
    std::unique_ptr<CalibrationPage> page_;
};

TEST_P(AutoSolveScreenshots, ManualTabWhileAutoSolveRuns) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);

    page_ = std::make_unique<CalibrationPage>();
    star_field::StarField field =
        star_field::RenderStarField(star_field::SixtyDegreeFrame(80.0, 25.0, 17.0), GetBrightStarCatalog());
    TempDir dir;
    ASSERT_TRUE(SaveImageFile(dir / "sky.png", field.image, 5, 0));
    ASSERT_TRUE(OpenImageFile(*page_, dir / "sky.png"));
    std::snprintf(page_->session.index_dir, sizeof(page_->session.index_dir), "%s", "/usr/share/astrometry");
    page_->autosolve.body = [this](AutoSolveResult*, std::atomic<bool>* done, AutoSolveInputs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a release that comes before this wait as well as spurious wake-ups.
        released_.wait(lock, [this] { return release_; });
        done->exchange(true);
    };

    // The tab's first frame loads the catalogue; the run starts after it.
    bool drawn = false;
    bool launched = false;
    const Screenshot shot = window.Take("calibration_autosolve_running", language, [&] {
        // The first callback only draws. The launch happens on the second, and launched then stays
        // true so later frames do not start another run.
        if (drawn && !launched) launched = LaunchAutoSolve(*page_);
        DrawManualCalibration(*page_);
        drawn = true;
    });
    EXPECT_TRUE(launched);
    EXPECT_TRUE(page_->autosolve.autosolve_running);
    EXPECT_TRUE(LooksRight(shot));
}

INSTANTIATE_TEST_SUITE_P(Languages, AutoSolveScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

}  // namespace
