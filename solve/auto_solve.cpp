/*
 * Runs one plate solve on a worker thread and reports through `result` and the `done` flag. The
 * run readies the solver backend, extracts a pool of stars, loads the index files and hands a
 * shared run state to the blind search, whose best candidate becomes the result. A stage that
 * fails stores a detail text, has the status formatted from it and ends the run. Exceptions become
 * failed results too, and the flag is raised after the run's resources are gone, so a caller that
 * waits for it can read the result without a lock.
 */
#include "solve/auto_solve.h"

#include <cmath>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "solve/auto_solve_candidate.h"
#include "solve/auto_solve_fit_tools.h"
#include "solve/blind_search.h"
#include "solve/index_folder.h"
#include "solve/skyfit_solver_backend.h"
#include "solve/star_extraction.h"
#include "astro/projection.h"
#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"

namespace {

constexpr std::size_t kMinPoolStars = 8;

// Sets the done flag however the run ends, exceptions included.
class DoneGuard {
public:
    explicit DoneGuard(std::atomic<bool>* done) : done_(done) {}
    ~DoneGuard() {
        // The exchange is sequentially consistent, so a thread that reads true also sees the
        // writes made to the result before it. A null flag is accepted.
        if (done_) done_->exchange(true);
    }
    DoneGuard(const DoneGuard&) = delete;
    DoneGuard& operator=(const DoneGuard&) = delete;

private:
    std::atomic<bool>* done_;
};

double NowUnixSeconds() {
    return std::trunc(UnixNow());
}

// Everything the run holds that must be gone before the done flag is set;
// members are destroyed in reverse order, the solver host last.
struct RunResources {
    SkyFitSolverBackend backend;
    StarExtractionResult extraction;
    IndexList indexes;
};

// The status text is built from the result as it stands, so `detail` must be filled in before this
// call.
void Finish(AutoSolveResult& result) {
    result.status = FormatAutoSolveStatus(result);
}

// Expects `result` freshly reset with its camera_id set, because that id is copied into the run
// state. `res` must outlive the call, as the run state points into it.
void RunAutoSolve(RunResources& res, AutoSolveResult& result, const Image& image, const std::string& folder,
                  CatalogView catalog, float mag_limit, double time_unix, double latitude_deg, double longitude_deg,
                  double fov_hint_deg, double azimuth_hint_deg, double elevation_hint_deg,
                  const SkyFitSolverPluginEntry& plugin, const std::string& options, const SkyFitDistortion& requested,
                  const std::atomic<bool>* cancel) {
    // The short circuit keeps Configure from running on a backend that was not created. Testing
    // this first also spares the star extraction when no solver is available.
    if (!res.backend.Create(plugin) || !res.backend.Configure(options)) {
        result.detail = "SkyFit solver backend unavailable";
        if (!res.backend.last_error.empty()) result.detail += ": " + res.backend.last_error;
        return Finish(result);
    }
    if (IsImageEmpty(image) || ImageFormat(image) != ImageFormatGray8) {
        result.detail = "输入图像无效";
        return Finish(result);
    }

    AutoSolveRunState run;
    run.width = ImageWidth(image);
    run.height = ImageHeight(image);
    run.cx = 0.5 * run.width;
    run.cy = 0.5 * run.height;
    run.hd = HalfDiagonal(run.cx, run.cy);
    spdlog::info("[AutoSolve] image {}x{}, index dir: {}", run.width, run.height, folder);

    // The extraction's defaults: 600 peaks, 400 stars, SNR 2.5, margin 10, radius 40.
    res.extraction = ExtractStars(image, StarExtractionParams{});
    // A reference, not a copy: run.pool keeps this address, so the extraction must stay unchanged
    // until the search has returned.
    const std::vector<StarObservation>& pool = res.extraction.stars;
    spdlog::info("[AutoSolve] observation pool: {} refined stars", pool.size());
    if (pool.size() < kMinPoolStars) {
        // The extraction's own error is more specific, so it wins over the general text.
        result.detail =
            res.extraction.error.empty() ? "Star detection failed or too few refined stars" : res.extraction.error;
        return Finish(result);
    }

    res.indexes = LoadIndexFolder(folder);
    if (res.indexes.empty()) {
        result.detail = "No valid index files found in " + folder;
        return Finish(result);
    }

    // The clock is read once here, so the site context and the blind search work with the same
    // instant. A NaN time also falls back to now.
    const double unix_time = time_unix > 0.0 ? time_unix : NowUnixSeconds();
    run.run_context = SiteContext(latitude_deg, longitude_deg, unix_time, true);
    run.fitting = run.run_context;
    // Clears the date in the copy alone; run_context keeps the Julian date of unix_time.
    run.fitting.jd = 0.0;

    run.image = &image;
    run.pool = &pool;
    run.catalog = catalog;
    run.mag_limit = mag_limit;
    run.backend = &res.backend;
    run.requested = requested;
    run.camera_id = result.camera_id;
    // Synthetic catalogue ids count down from -1, which keeps them negative and apart from
    // positive catalogue numbers.
    run.next_catalog_id = -1;
    // New observation ids start 1000 above the pool's next free one: if that is 401, the first
    // star measured later gets 1401.
    run.next_observation_id = NextObservationId(pool) + 1000;

    bool blind_solved = false;
    const std::string last_failure = RunBlindSearch(run, res.indexes, fov_hint_deg, azimuth_hint_deg,
                                                    elevation_hint_deg, unix_time, blind_solved, cancel);
    // Tested before the best candidate, so a cancelled run reports the cancellation even if a
    // candidate had been found.
    if (last_failure == kAutoSolveCancelled) {
        spdlog::info("[AutoSolve] cancelled");
        result.detail = kAutoSolveCancelled;
        return Finish(result);
    }
    if (run.best.outcome >= 1 && run.best.outcome <= 3) {
        // Replaces the whole result, status and camera id included, with what the search stored;
        // that is why Finish is not called here.
        result = std::move(run.best);
        spdlog::info("[AutoSolve] done: {}", result.status);
        return;
    }
    result.detail = last_failure;
    Finish(result);
}

}  // namespace

void AutoSolve(AutoSolveResult* result, std::atomic<bool>* done, Image image, std::string index_folder,
               CatalogView catalog, float mag_limit, double time_unix, double latitude_deg, double longitude_deg,
               double fov_hint_deg, double azimuth_hint_deg, double elevation_hint_deg, std::int32_t camera_id,
               SkyFitSolverPluginEntry solver_plugin, std::string solver_options, SkyFitDistortion requested) {
    // A null `cancel` makes this the same run without a way to stop it early.
    CancellableAutoSolve(result, done, std::move(image), std::move(index_folder), catalog, mag_limit, time_unix,
                         latitude_deg, longitude_deg, fov_hint_deg, azimuth_hint_deg, elevation_hint_deg, camera_id,
                         std::move(solver_plugin), std::move(solver_options), std::move(requested), nullptr);
}

void CancellableAutoSolve(AutoSolveResult* result, std::atomic<bool>* done, Image image, std::string index_folder,
                          CatalogView catalog, float mag_limit, double time_unix, double latitude_deg,
                          double longitude_deg, double fov_hint_deg, double azimuth_hint_deg, double elevation_hint_deg,
                          std::int32_t camera_id, SkyFitSolverPluginEntry solver_plugin, std::string solver_options,
                          SkyFitDistortion requested, const std::atomic<bool>* cancel) {
    {
        // Released before the flag: the guard is constructed first, so it
        // is destroyed after the run's resources.
        DoneGuard guard(done);
        // Returning inside the guard's scope still raises the flag, so a waiting caller is
        // released even without a result.
        if (!result) return;
        *result = AutoSolveResult{};
        result->camera_id = camera_id;
        try {
            // Created inside the try block, so a failed allocation is caught too and unwinding
            // frees the resources before a handler runs. The handlers then start from a blank
            // result, which discards values left by the interrupted run, and restore the camera
            // id.
            auto resources = std::make_unique<RunResources>();
            RunAutoSolve(*resources, *result, image, index_folder, catalog, mag_limit, time_unix, latitude_deg,
                         longitude_deg, fov_hint_deg, azimuth_hint_deg, elevation_hint_deg, solver_plugin,
                         solver_options, requested, cancel);
        } catch (const std::exception& e) {
            *result = AutoSolveResult{};
            result->camera_id = camera_id;
            result->detail = e.what();
            result->status = FormatAutoSolveStatus(*result);
            spdlog::error("[AutoSolve] run failed: {}", result->detail);
        } catch (...) {
            *result = AutoSolveResult{};
            result->camera_id = camera_id;
            result->detail = "unknown error";
            result->status = FormatAutoSolveStatus(*result);
            spdlog::error("[AutoSolve] run failed: {}", result->detail);
        }
    }
    // The run's own copies of its arguments go after the flag.
}
