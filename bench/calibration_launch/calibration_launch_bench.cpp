// The main thread's share of AutoSolve on the Calibration page at 1920x1080
// Gray8: launching a run (checks, inputs, the image copy, the thread start)
// and applying an ended run of 1,000 stars, against a memcpy of the image
// (the least a launch that copies it can cost). Report AutoSolve/Launch and
// AutoSolve/Apply1000 as ratios to Baseline/MemcpyGray. The run itself is a
// stand-in that ends at once: the solve happens off the main thread. Times
// are the main thread's own CPU time, so that a busy machine's preemption
// does not count as work.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/services.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/calibration_page.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kStars = 1000;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void Baseline_MemcpyGray(benchmark::State& state) {
    std::vector<uint8_t> frame(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
}
BENCHMARK(Baseline_MemcpyGray)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A page ready to launch: image, folder, catalogue and a registered solver.
std::unique_ptr<CalibrationPage> ReadyPage() {
    if (!Plugins) Plugins = std::make_unique<PluginManager>();
    Plugins->skyfit_solver["BENCH"].type = "BENCH";
    if (!SolverBackend) SolverBackend = std::make_unique<SkyFitSolverBackend>();
    SolverBackend->type_name = "BENCH";
    auto page = std::make_unique<CalibrationPage>();
    page->image_gray = MakeFilledImage(kWidth, kHeight, ImageFormatGray8, 17, 0, 0);
    page->session.width = kWidth;
    page->session.height = kHeight;
    page->session.catalog = GetBrightStarCatalog();
    page->session.catalog_loaded = true;
    page->session.obs_time_unix = 1.7e9;
    std::snprintf(page->session.index_dir, sizeof(page->session.index_dir), "%s", "/usr/share/astrometry");
    return page;
}

void AutoSolve_Launch(benchmark::State& state) {
    auto page = ReadyPage();
    page->autosolve.body = [](AutoSolveResult* result, std::atomic<bool>* done, AutoSolveInputs) {
        result->status = "bench";
        done->exchange(true);
    };
    for (auto _ : state) {
        const double start = ThreadCpuSeconds();
        const bool launched = LaunchAutoSolve(*page);
        state.SetIterationTime(ThreadCpuSeconds() - start);
        if (!launched) {
            state.SkipWithError("launch refused");
            break;
        }
        while (!page->autosolve.run->autosolve_done.load()) std::this_thread::yield();
        ApplyEndedAutoSolve(*page);
    }
    page.reset();
    SolverBackend.reset();
    Plugins.reset();
}
BENCHMARK(AutoSolve_Launch)->UseManualTime()->Unit(benchmark::kMicrosecond);

AutoSolveResult ThousandStarResult(int camera_id) {
    AutoSolveResult r;
    r.status = "Auto Solve: Distortion OK";
    r.has_solution = true;
    r.solution.pointing.scale_x = r.solution.pointing.scale_y = 112.5;
    r.solution.distortion.type = 4;
    r.solution.distortion.ResetParams(960.0, 540.0, false);
    r.fov_deg = 60.0;
    r.center_az_deg = 120.0;
    r.center_alt_deg = 50.0;
    r.camera_id = camera_id;
    for (int i = 0; i < kStars; ++i) {
        StarObservation o;
        o.id = i + 1;
        o.x = i % kWidth;
        o.y = i % kHeight;
        r.observations.push_back(o);
        r.catalog_stars.push_back(CatalogStar{i + 1, "", 0.001 * i, 0.3, 5.0f, 0.6f, 0xFFFFFFFFu});
        StarMatch m;
        m.obs_id = i + 1;
        m.cat_id = i + 1;
        r.matches.push_back(m);
        r.residuals.push_back(StarResidual{});
    }
    r.next_obs_id = kStars + 1;
    return r;
}

// Applying a run's result; the camera record is updated, no database is open.
void AutoSolve_Apply1000(benchmark::State& state) {
    auto page = ReadyPage();
    CameraConfig camera;
    camera.id = 3;
    TheAppConfig.cameras = {camera};
    const AutoSolveResult prepared = ThousandStarResult(camera.id);
    for (auto _ : state) {
        page->autosolve.autosolve_running = true;
        page->autosolve.run->autosolve_result = prepared;
        page->autosolve.run->autosolve_done.store(true);
        const double start = ThreadCpuSeconds();
        ApplyEndedAutoSolve(*page);
        state.SetIterationTime(ThreadCpuSeconds() - start);
    }
    TheAppConfig = AppConfig();
    page.reset();
    SolverBackend.reset();
    Plugins.reset();
}
BENCHMARK(AutoSolve_Apply1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
