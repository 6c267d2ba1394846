#pragma once
// AutoSolve from the page: one run at a time on its own thread; its result is
// applied on a later frame, and only to the image it was started on.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "astro/skyfit_solution.h"
#include "solve/auto_solve_result.h"
#include "catalog/catalog_star.h"
#include "imaging/image.h"
#include "plugins/host/plugin_registry.h"

struct CalibrationPage;

// What one run is given, copied at launch so that the page may change while
// it runs. The catalogue view points into the constant catalogue.
struct AutoSolveInputs {
    Image image;  // Gray8: a view of the copy its run's block holds
    std::string index_folder;
    CatalogView catalog;
    float mag_limit = 6.5f;
    double time_unix = 0.0;
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double fov_hint_deg = 0.0;          // 0: none
    double azimuth_hint_deg = -1000.0;  // -1000 with the elevation: no pointing hint
    double elevation_hint_deg = -1000.0;
    std::int32_t camera_id = -1;
    SkyFitSolverPluginEntry solver_plugin;
    std::string solver_options;
    SkyFitDistortion requested;
    const std::atomic<bool>* cancel = nullptr;  // the run's block's cancel flag
};

// The block a run shares with the page: its thread writes the result, then
// sets the done flag; the page reads the result only after taking the flag.
struct AutoSolveShared {
    std::atomic<bool> autosolve_done{false};
    std::atomic<bool> autosolve_cancel{false};  // set before a join that must not wait for the whole run
    AutoSolveResult autosolve_result;
    // The run's copy of the session image, kept for the next launch so that
    // a copy reuses memory the system has already handed out.
    Image pixels;
};

// The thread body: AutoSolve itself unless a test puts a stand-in here.
using AutoSolveBody = std::function<void(AutoSolveResult*, std::atomic<bool>*, AutoSolveInputs)>;
// Starts a thread running `work`; throws when none can be started.
using AutoSolveThreadStarter = std::function<std::thread(std::function<void()>)>;

// Kept between frames: the running AutoSolve, if any. Destroying it waits
// for a run still going, so the solver plug-in it calls stays loaded.
struct AutoSolveLaunch {
    AutoSolveLaunch();
    ~AutoSolveLaunch();
    AutoSolveLaunch(const AutoSolveLaunch&) = delete;
    AutoSolveLaunch& operator=(const AutoSolveLaunch&) = delete;

    bool autosolve_running = false;  // from the launch until the ended run is applied; main thread only
    std::thread autosolve_thread;
    std::shared_ptr<AutoSolveShared> run;  // never null; a new block per launch
    std::uint64_t image_generation = 0;    // of the session image the run was started on
    AutoSolveBody body;
    AutoSolveThreadStarter start_thread;
};

// Draws the AutoSolve controls and applies an ended run.
void StartAutoSolve(CalibrationPage& page);
// The "Index Path" row of the Catalog section.
void DrawIndexFolderInput(CalibrationPage& page);

// Applies a run whose done flag is set: status, session, remembered field of
// view and the camera's row; true when a run was taken (applied or discarded).
bool ApplyEndedAutoSolve(CalibrationPage& page);
// Checks the preconditions and starts a run; false (with the status saying
// why) when it did not start.
bool LaunchAutoSolve(CalibrationPage& page);
// The launch's inputs from the page, the station and the camera's record;
// refreshes the session's observation time as a launch does. The image is
// copied into `pixels` (reusing its memory when the size matches) and the
// inputs see it through a view.
AutoSolveInputs GatherAutoSolveInputs(CalibrationPage& page, const SkyFitSolverPluginEntry& solver, Image& pixels);
// Field-of-view hint for `camera_id` in degrees; 0 for none.
double AutoSolveFovHint(const CalibrationPage& page, std::int32_t camera_id);

// "Reset Solution": the result goes back to its defaults, except during a
// run, when it belongs to the run's thread.
void ResetAutoSolveResult(AutoSolveLaunch& launch);
// Cancels a run still going and waits for it (the interface's teardown).
void JoinAutoSolve(AutoSolveLaunch& launch);
