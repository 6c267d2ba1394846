/*
 * Runs the automatic sky solve on a worker thread and brings its result back into the calibration
 * page. StartAutoSolve, called each frame, first applies a run that has ended and then draws the
 * button that launches the next. A launch copies what the solver needs out of the page, so the
 * worker touches only those inputs and a shared block with pixels, result and the done and cancel
 * flags. The frame side reads the result after the done flag is seen and the thread joined, and
 * `autosolve_running` stays true until then. Destroying the launcher cancels and joins the worker.
 */
#include "ui/pages/calibration/autosolve_launcher.h"

#include <imgui.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include "app/camera_manager.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "solve/auto_solve.h"
#include "imaging/image_helpers.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/file_dialog.h"
#include "ui/translation.h"
#include "ui/widgets.h"
#include "ui/pages/calibration/camera_config_lookup.h"

namespace {

// Lies outside any real azimuth or elevation, so it cannot be mistaken for a direction the
// operator entered.
constexpr double kNoPointingHint = -1000.0;

// The default thread body: it unpacks the bundle into positional arguments. Several neighbours are
// plain doubles, so swapping two of them would still compile; keep the order in step with
// CancellableAutoSolve.
void RunAutoSolve(AutoSolveResult* result, std::atomic<bool>* done, AutoSolveInputs in) {
    CancellableAutoSolve(result, done, std::move(in.image), std::move(in.index_folder), in.catalog, in.mag_limit,
                         in.time_unix, in.latitude_deg, in.longitude_deg, in.fov_hint_deg, in.azimuth_hint_deg,
                         in.elevation_hint_deg, in.camera_id, std::move(in.solver_plugin), std::move(in.solver_options),
                         std::move(in.requested), in.cancel);
}

std::thread StartThread(std::function<void()> work) {
    return std::thread(std::move(work));
}

// The solver the program's backend was made from, as registered.
const SkyFitSolverPluginEntry* FindSolverEntry() {
    if (!Plugins || !SolverBackend) return nullptr;
    return FindPluginEntry(Plugins->skyfit_solver, SolverBackend->type_name);
}

// The message of the first precondition that fails; null when all hold.
const char* FailedPrecondition(const CalibrationPage& page, const SkyFitSolverPluginEntry*& solver) {
    // The messages are untranslated keys, which LaunchAutoSolve passes through Tr. `solver` is
    // looked up last and may be used only when the result is null.
    if (IsImageEmpty(page.image_gray)) return "Load an image first";
    if (page.session.index_dir[0] == '\0') return "Set index folder path in Catalog section";
    if (!page.session.catalog_loaded) return "Star catalog not loaded";
    solver = FindSolverEntry();
    if (!solver) return "Calibration solver plugin unavailable";
    return nullptr;
}

// The camera's row takes the solved pointing; a failed write is reported on
// the status line, never thrown out of the frame.
void WriteCameraRow(CalibrationPage& page, const AutoSolveResult& result, bool guess_derived) {
    // The row is found by the camera id stored in the result, so selecting another camera during
    // the run does not redirect the write. If a guess was derived, the page's own values are
    // stored and row and page agree; otherwise the solver's centre and field of view are used.
    const CalibrationPageState& s = page.session;
    // Published after the write, which brought in the stored calibration binding.
    EditCameraConfig(result.camera_id, [&](CameraConfig& camera) {
        camera.azimuthDeg = guess_derived ? s.az_deg : result.center_az_deg;
        camera.elevationDeg = guess_derived ? s.el_deg : result.center_alt_deg;
        camera.fovHorizDeg = guess_derived ? s.fov_horiz_deg : result.fov_deg;
        std::string error;
        if (!PersistCameraConfig(camera, &error))
            page.session.status = std::string(Tr("Camera row not saved: ")) + error;
    });
}

// `dst` := a top-down copy of `src`, in place when the size and format match.
void CopyPixels(const Image& src, Image& dst) {
    // Existing memory is overwritten only if `dst` owns it and the layout matches; otherwise a new
    // copy replaces it.
    if (!dst.owner || dst.Empty() || dst.width != src.width || dst.height != src.height || dst.format != src.format) {
        dst = CopyImage(src);
        return;
    }
    const std::size_t row_bytes = src.RowBytes();
    // Copied row by row because the two strides may differ even when size and format are equal.
    for (std::uint64_t y = 0; y < src.height; ++y) std::memcpy(dst.Row(y), src.Row(y), row_bytes);
}

// Copies `path` into the fixed buffer, cut at a character boundary.
void CopyFolderText(const std::string& path, char (&buffer)[2048]) {
    // Leaves room for the terminator. If a three-byte character fills bytes 2046 to 2048, the
    // first cut at 2047 lands on a continuation byte and moves back to 2046, dropping the whole
    // character. A path that fits is not shortened.
    std::size_t n = std::min(path.size(), sizeof(buffer) - 1);
    while (n > 0 && n < path.size() && (static_cast<unsigned char>(path[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, path.data(), n);
    buffer[n] = '\0';
}

}  // namespace

// `run` gets a block from the start, so the other functions can read its flags before any launch.
// `body` and `start_thread` are replaceable members with the real solver and a real thread as
// defaults.
AutoSolveLaunch::AutoSolveLaunch()
    : run(std::make_shared<AutoSolveShared>()), body(RunAutoSolve), start_thread(StartThread) {}

// Destroying a std::thread that is still joinable ends the program, so the worker has to be joined
// first.
AutoSolveLaunch::~AutoSolveLaunch() {
    JoinAutoSolve(*this);
}

// Blocks until the worker returns. Cancel is set before the join, as the wait could otherwise last
// for the entire search. Neither the done flag nor `autosolve_running` is cleared here;
// ApplyEndedAutoSolve does that.
void JoinAutoSolve(AutoSolveLaunch& launch) {
    if (!launch.autosolve_thread.joinable()) return;
    if (!launch.run->autosolve_done.load()) spdlog::info("Waiting for Auto Solve to finish");
    launch.run->autosolve_cancel.store(true);
    launch.autosolve_thread.join();
}

// Does nothing during a run, because the worker writes to the result without a lock.
void ResetAutoSolveResult(AutoSolveLaunch& launch) {
    if (launch.autosolve_running) return;
    launch.run->autosolve_result = AutoSolveResult{};
}

// Takes the first positive value from the camera's configuration, its last solved field, or the
// current solution. The last is a scale in arcseconds per pixel: 1920 pixels at 120 give 230400 /
// 3600 = 64 degrees. The range test comes after the choice, so a configured 190 yields 0 (no hint)
// and does not fall through to the next source; NaN yields 0 too.
double AutoSolveFovHint(const CalibrationPage& page, std::int32_t camera_id) {
    const CalibrationPageState& s = page.session;
    double hint = 0.0;
    if (const CameraConfig* camera = FindCameraConfig(camera_id); camera && camera->fovHorizDeg > 0.0) {
        hint = camera->fovHorizDeg;
    } else if (auto it = s.fov_by_camera.find(camera_id); it != s.fov_by_camera.end() && it->second > 0.0) {
        hint = it->second;
    } else if (s.has_initial_guess && !s.matches.empty() && s.solution.pointing.scale_x > 0.0) {
        hint = ImageWidth(page.image_gray) * s.solution.pointing.scale_x / 3600.0;
    }
    // Outside 5..178 degrees a hint would mislead the blind search more than none.
    if (!(hint >= 5.0 && hint <= 178.0)) return 0.0;
    return hint;
}

// Runs on the calling thread and takes a snapshot, so later edits to the page do not reach the
// run. The returned image refers to `pixels` without copying, so `pixels` must outlive the inputs.
// `cancel` is left for the caller to set.
AutoSolveInputs GatherAutoSolveInputs(CalibrationPage& page, const SkyFitSolverPluginEntry& solver, Image& pixels) {
    CalibrationPageState& s = page.session;
    AutoSolveInputs in;
    in.solver_plugin = solver;
    in.time_unix = RefreshObservationTime(s);
    in.camera_id = TargetCameraId(s.camera_index);
    in.fov_hint_deg = AutoSolveFovHint(page, in.camera_id);
    // The untouched defaults say nothing about where the camera looks.
    const bool untouched = s.az_deg == 0.0 && s.el_deg == 45.0;
    // The two hints go together: azimuth 0 with elevation 50 counts as entered, and both values
    // are passed on.
    in.azimuth_hint_deg = untouched ? kNoPointingHint : s.az_deg;
    in.elevation_hint_deg = untouched ? kNoPointingHint : s.el_deg;
    in.requested.type = 4;
    in.requested.equal_aspect = true;
    in.requested.force_distortion_centre = false;
    in.requested.asymmetry_corr = false;
    CopyPixels(page.image_gray, pixels);
    in.image = Image::Alias(pixels.data, pixels.stride, pixels.width, pixels.height, pixels.format);
    in.index_folder = s.index_dir;
    in.catalog = s.catalog;
    in.mag_limit = s.max_catalog_mag;
    // Holding one configuration object makes the coordinates and solver options come from the same
    // published state.
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    in.latitude_deg = config->station.latitude;
    in.longitude_deg = config->station.longitude;
    in.solver_options = config->skyfit_solver_options;
    return in;
}

// Returns true only when a worker was started; each refusal or failure leaves its reason in the
// status line.
bool LaunchAutoSolve(CalibrationPage& page) {
    CalibrationPageState& s = page.session;
    AutoSolveLaunch& launch = page.autosolve;
    if (launch.autosolve_running) return false;  // one run at a time
    const SkyFitSolverPluginEntry* solver = nullptr;
    if (const char* failed = FailedPrecondition(page, solver)) {
        s.status = Tr(failed);
        return false;
    }
    const SkyFitSolverPluginEntry entry = *solver;
    // The last run has been joined once it was applied; its image memory is reused.
    if (launch.autosolve_thread.joinable()) launch.autosolve_thread.join();
    try {
        // A new block per run starts with fresh flags and an empty result, so an earlier cancel or
        // done signal cannot affect this one.
        auto block = std::make_shared<AutoSolveShared>();
        block->pixels = std::move(launch.run->pixels);
        // Held by shared_ptr so that copying the std::function does not copy the inputs, and the
        // body can still move out of them.
        auto inputs = std::make_shared<AutoSolveInputs>(GatherAutoSolveInputs(page, entry, block->pixels));
        // Points into the block, which the thread's closure keeps alive for as long as the worker
        // can read the flag.
        inputs->cancel = &block->autosolve_cancel;
        launch.run = block;
        // Remembered so that ApplyEndedAutoSolve can tell whether the page's image was replaced
        // during the run.
        launch.image_generation = page.image_generation;
        launch.autosolve_thread = launch.start_thread([block, inputs, body = launch.body] {
            body(&block->autosolve_result, &block->autosolve_done, std::move(*inputs));
        });
    } catch (const std::exception& e) {
        spdlog::error("Auto Solve thread could not start: {}", e.what());
        s.status = Tr("Auto Solve failed to start");
        return false;
    } catch (...) {
        spdlog::error("Auto Solve thread could not start");
        s.status = Tr("Auto Solve failed to start");
        return false;
    }
    // Only once the run exists: a failure above leaves the button usable.
    launch.autosolve_running = true;
    s.status = Tr("Auto Solve running...");
    return true;
}

// True means that a run ended, not that it found a solution. The exchange consumes the done flag,
// so a result is applied once even though this is called every frame.
bool ApplyEndedAutoSolve(CalibrationPage& page) {
    AutoSolveLaunch& launch = page.autosolve;
    if (!launch.run->autosolve_done.exchange(false)) return false;
    if (launch.autosolve_thread.joinable()) launch.autosolve_thread.join();
    launch.autosolve_running = false;

    CalibrationPageState& s = page.session;
    AutoSolveResult& result = launch.run->autosolve_result;
    // Star positions and matches belong to the image that was solved, so against a different image
    // the entire result is dropped.
    if (launch.image_generation != page.image_generation) {
        s.status = Tr("Auto Solve result discarded: the image changed during the run");
        return true;
    }
    if (!result.status.empty())
        s.status = result.status;
    else if (!result.detail.empty())
        s.status = result.detail;
    else
        s.status = Tr("Auto Solve finished");
    // Without a solution only the status text changes; the page keeps its previous calibration.
    if (!result.has_solution) return true;

    // Kept per camera as a later fallback for AutoSolveFovHint.
    if (result.fov_deg > 0.0) s.fov_by_camera[result.camera_id] = result.fov_deg;
    s.has_initial_guess = true;
    s.solution = result.solution;
    s.proj_ctx = result.context;
    s.catalog_stars = std::move(result.catalog_stars);
    s.observations = std::move(result.observations);
    s.matches = std::move(result.matches);
    s.residuals = std::move(result.residuals);
    // A moved-from vector has unspecified contents, so each is cleared to leave the stored result
    // in a definite state.
    result.catalog_stars.clear();
    result.observations.clear();
    result.matches.clear();
    result.residuals.clear();
    s.next_obs_id = result.next_obs_id;
    AdoptObservations(s);
    // Needs the solution assigned above, and must come before WriteCameraRow, which reads the
    // page's pointing when this succeeds.
    const bool guess_derived = InitialGuessFromSolution(s);
    if (result.camera_id >= 0) WriteCameraRow(page, result, guess_derived);
    return true;
}

// Applying first lets the button become usable in the same frame in which the run is found to have
// ended.
void StartAutoSolve(CalibrationPage& page) {
    ApplyEndedAutoSolve(page);

    // Copied because a click can set the member to true halfway through; BeginDisabled and
    // EndDisabled must both follow the same value.
    const bool running = page.autosolve.autosolve_running;
    if (running) ImGui::BeginDisabled();
    const char* label = running ? Tr("Solving...") : Tr("Auto Solve");
    if (PrimaryButton(label, ImVec2(-FLT_MIN, 0.0f))) LaunchAutoSolve(page);
    if (running) {
        ImGui::EndDisabled();
        static const char* const kDots[] = {".", "..", "..."};
        // Advances every half second: at 1.7 s it is 3 % 3 = 0, one dot; at 2.6 s it is 5 % 3 = 2,
        // three dots.
        const auto phase = static_cast<long long>(ImGui::GetTime() * 2.0) % 3;
        ImGui::TextDisabled(Tr("Solving%s"), kDots[phase < 0 ? 0 : phase]);
    }
}

void DrawIndexFolderInput(CalibrationPage& page) {
    // A reference to the array keeps its size, so sizeof below gives 2048 and not the size of a
    // pointer. Edits go straight into the session and count from the next launch.
    char(&folder)[2048] = page.session.index_dir;
    ImGui::Separator();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(Tr("Index Path"));
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::InputText("##sf_idxpath", folder, sizeof(folder));
    if (ImGui::Button(Tr("Browse Index Folder..."), ImVec2(-FLT_MIN, 0.0f))) {
        // An empty result leaves the current path as it was.
        if (std::optional<std::string> picked = PickFolderDialog(Tr("Browse Index Folder...")))
            CopyFolderText(*picked, folder);
    }
}
