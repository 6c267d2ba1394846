// The per-event work of automatic recalibration on a rendered event picture
// (stars to magnitude 7, about 400 in the field, a meteor streak, a masked
// corner), as ratios against baselines measured in the same run:
//   AnalysisVsTwoExtractions: AnalyzeEventFrame against two ExtractStars
//     calls on the same frame (it runs two passes); goal at most 1.25x. The
//     phases of one pass are reported beside it (masks, background, search
//     image, extraction).
//   ProcessTaskVsSolveField: DefaultProcessTask (analysis, then the solve with
//     the test solver plug-in) against astrometry.net's solve-field given the
//     scale and the position of the same picture; goal at most 1.0x. Skipped
//     when solve-field is not installed. Analysis and solve are reported
//     apart.
// Our side is timed by the thread's CPU time, solve-field by its process
// tree's CPU time. 3840x2160, solve-field and the best of three run only
// with VT_EVENT_SOLVE_BENCH_FULL=1, keeping the smoke run short.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "solve/star_extraction.h"
#include "bench/full_run.h"
#include "catalog/bright_star_catalog.h"
#include "recalibration/event_calibration_solve.h"
#include "imaging/codec.h"
#include "imaging/image_helpers.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/event_scene.h"
#include "tests/support/temp_dir.h"

// Compares the analysis and solve of one rendered event with two baselines: plain star extraction
// and the external solve-field program. EventFor builds each picture once and both benchmarks
// share it, so rendering stays outside the timed parts. AnalysisVsTwoExtractions times the
// analysis, the extractions and the single phases in turn and keeps the best of each.
// ProcessTaskVsSolveField loads the solver plug-in and writes the picture to disk, times the task
// and its two halves, and in a full run starts solve-field as a child process. The size index
// given to the benchmarks selects both the frame and its downsampling.
extern char** environ;

namespace {

using namespace event_scene;

// The same patch of sky, about 400 stars drawn.
constexpr Frame kFrames[] = {{1920, 1080, 130.0, 7.0f}, {3840, 2160, 65.0, 7.0f}};
// The least downsampling at which solve-field solves each picture (2 fails at
// 3840x2160).
constexpr int kSolveFieldDownsample[] = {1, 4};

bool FullRun() {
    return BenchFullRun("VT_EVENT_SOLVE_BENCH_FULL");
}

// Counts CPU time of the calling thread, so waiting for the disk or another process adds nothing.
// Only the difference of two calls has a meaning.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A turned mount against a base stored three hours earlier: the solve runs
// to acceptance.
struct Event {
    Frame frame;
    Scene scene;
    CalibrationSnapshot base;
};

// The picture is made on the first call for an index, so call this before the timed loop. The map
// holds pointers that are never replaced, so the returned reference stays valid until the program
// ends. The index must be valid for kFrames.
const Event& EventFor(int index) {
    static std::map<int, std::unique_ptr<Event>> events;
    std::unique_ptr<Event>& e = events[index];
    if (!e) {
        e = std::make_unique<Event>();
        e->frame = kFrames[index];
        e->scene = MakeScene(0.25, 0.2, e->frame);
        e->base.camera_id = 1;
        e->base.calibration_id = 7;
        e->base.width = e->frame.width;
        e->base.height = e->frame.height;
        e->base.root_fingerprint = "0123456789abcdef";
        const SkyFitSolution unchanged = StoredAim(50.0, 120.0, 0.3, kEventTime - 3600.0, e->frame);
        // The only place where the base gets its solution; the fields above merely identify it and
        // give its size.
        StoredEarlier(unchanged, 3.0, e->frame, e->base.solution);
    }
    return *e;
}

EventTrail TrailOf(const EventRecalibrationRequest& r) {
    return EventTrail{r.left, r.top, r.right, r.bottom, r.trajectory};
}

void AnalysisVsTwoExtractions(benchmark::State& state) {
    const Event& event = EventFor(static_cast<int>(state.range(0)));
    const EventRecalibrationRequest& r = event.scene.task->request;
    const EventTrail trail = TrailOf(r);
    double analysis = 0.0;
    double extractions = 0.0;
    double masks_s = 0.0;
    double background_s = 0.0;
    double search_s = 0.0;
    double extract_s = 0.0;
    std::size_t stars = 0;
    std::size_t extracted = 0;
    for (auto _ : state) {
        // Best of three each, alternating (one in the smoke run).
        for (int k = 0; k < (FullRun() ? 3 : 1); ++k) {
            double start = ThreadSeconds();
            const EventFrameAnalysis a = AnalyzeEventFrame(r.gray, &r.mask, trail, {});
            const double t_analysis = ThreadSeconds() - start;
            stars = a.stars.size();

            start = ThreadSeconds();
            // The first result is only kept from being optimised away; the second supplies the
            // star count.
            benchmark::DoNotOptimize(ExtractStars(r.gray, {}));
            const StarExtractionResult second = ExtractStars(r.gray, {});
            const double t_extractions = ThreadSeconds() - start;
            extracted = second.stars.size();

            // One pass, phase by phase.
            start = ThreadSeconds();
            // Built first because the background measurement and the search image both read these
            // masks.
            const FrameRegionMasks masks = BuildFrameRegionMasks(r.gray, &r.mask, trail, 12);
            const double t_masks = ThreadSeconds() - start;
            start = ThreadSeconds();
            EventFrameAnalysis figures;
            MeasureFrameBackground(r.gray, masks, figures);
            const double t_background = ThreadSeconds() - start;
            start = ThreadSeconds();
            std::vector<std::uint8_t> search = BuildStarSearchImage(r.gray, masks);
            const double t_search = ThreadSeconds() - start;
            // The rows lie without padding, so the stride equals the width. The view is given the
            // buffer by pointer: keep `search` alive and unchanged until the extraction is done.
            const Image view = Image::Alias(search.data(), static_cast<std::int64_t>(r.gray.width), r.gray.width,
                                            r.gray.height, ImageFormatGray8);
            start = ThreadSeconds();
            benchmark::DoNotOptimize(ExtractStars(view, {}));
            const double t_extract = ThreadSeconds() - start;

            // The first round must assign, since a minimum taken against the initial 0.0 would
            // stay 0. Rounds of 4.0, 3.6 and 3.9 ms give 3.6. Each figure picks its own best
            // round, so the phases need not add up to a time measured in any one round.
            const bool first = k == 0;
            analysis = first ? t_analysis : std::min(analysis, t_analysis);
            extractions = first ? t_extractions : std::min(extractions, t_extractions);
            masks_s = first ? t_masks : std::min(masks_s, t_masks);
            background_s = first ? t_background : std::min(background_s, t_background);
            search_s = first ? t_search : std::min(search_s, t_search);
            extract_s = first ? t_extract : std::min(extract_s, t_extract);
        }
    }
    state.SetLabel(std::to_string(event.frame.width) + "x" + std::to_string(event.frame.height));
    state.counters["x_two_extractions"] = extractions > 0.0 ? analysis / extractions : 0.0;
    state.counters["analysis_ms"] = analysis * 1e3;
    state.counters["two_extractions_ms"] = extractions * 1e3;
    state.counters["pass_masks_ms"] = masks_s * 1e3;
    state.counters["pass_background_ms"] = background_s * 1e3;
    state.counters["pass_search_image_ms"] = search_s * 1e3;
    state.counters["pass_extract_ms"] = extract_s * 1e3;
    state.counters["stars_drawn"] = static_cast<double>(event.scene.drawn_stars);
    state.counters["stars_extracted"] = static_cast<double>(extracted);
    state.counters["stars_kept"] = static_cast<double>(stars);
}

// solve-field on the PATH, or empty.
std::string FindSolveField() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        // The last entry has no colon after it, so the end of the string closes it. For
        // "/usr/bin:/bin" the entries end at 8 and 13, and the next start, 14, ends the loop. An
        // empty entry gives a bare "solve-field", looked up in the current directory.
        const std::size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(from, to - from)) / "solve-field";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        from = to + 1;
    }
    return {};
}

// Runs solve-field on `picture` with its scale and centre; the CPU seconds of
// the whole process tree, and whether it solved.
bool RunSolveField(const std::string& program, const std::string& picture, const std::string& folder,
                   const Frame& frame, int downsample, double ra_deg, double dec_deg, double& seconds, bool& solved) {
    std::vector<std::string> args = {program, "--no-plots", "--overwrite", "--new-fits", "none"};
    const auto option = [&args](const char* name, const std::string& value) {
        args.push_back(name);
        args.push_back(value);
    };
    option("--dir", folder);
    option("--temp-dir", folder);
    option("--cpulimit", "120");
    option("--scale-units", "arcsecperpix");
    // Allows 5 % either side of the true scale: 123.5 to 136.5 for the picture at 130 arcseconds
    // per pixel.
    option("--scale-low", std::to_string(frame.scale_arcsec * 0.95));
    option("--scale-high", std::to_string(frame.scale_arcsec * 1.05));
    option("--ra", std::to_string(ra_deg));
    option("--dec", std::to_string(dec_deg));
    option("--radius", "5");
    option("--downsample", std::to_string(downsample));
    args.push_back(picture);
    std::vector<char*> argv;
    // Takes pointers into `args`, so this must follow the last push_back: a growing vector moves
    // its strings and would leave the pointers dangling. posix_spawn needs the null pointer at the
    // end to find where the arguments stop.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = folder + "/solve-field.log";
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Must come after the open, since it copies whatever standard output is at that moment. In the
    // other order the error messages would miss the log.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    // The children's usage grows only when a child has been waited for, so reading it after the
    // spawn but before waitpid still misses nothing. It includes descendants that the child itself
    // waited for, and the difference leaves out earlier children.
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    auto cpu = [](const rusage& u) {
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    seconds = cpu(after) - cpu(before);
    const std::string stem = std::filesystem::path(picture).stem().string();
    // Success is read from the marker file named after the picture, event.solved for event.png,
    // and not from the exit code.
    solved = std::filesystem::exists(std::filesystem::path(folder) / (stem + ".solved"));
    // True means that the program ran to a normal exit, whether or not it solved the picture.
    // Death by a signal gives false, as do a failed spawn and a failed wait, which leave `seconds`
    // and `solved` untouched.
    return WIFEXITED(status);
}

void ProcessTaskVsSolveField(benchmark::State& state) {
    const std::string solve_field = FindSolveField();
    // Checked in the smoke run too, although solve-field is not started there, so without it this
    // benchmark reports nothing.
    if (solve_field.empty()) {
        state.SkipWithError("solve-field is not installed");
        return;
    }
    const Event& event = EventFor(static_cast<int>(state.range(0)));
    PluginManager plugins;
    plugins.LoadDirectory(SfsolveFixtureDir());
    const SkyFitSolverPluginEntry* entry = FindPluginEntry(plugins.skyfit_solver, "DEFAULT");
    // Declared after `plugins`, so it is destroyed before the manager whose entry it was created
    // from.
    SkyFitSolverBackend backend;
    if (!entry || !backend.Create(*entry) || !backend.Configure("")) {
        state.SkipWithError("the test solver plug-in did not load");
        return;
    }
    TempDir dir;
    const std::string picture = dir / "event.png";
    const EventRecalibrationRequest& r = event.scene.task->request;
    // Only solve-field reads this file; our side works on the picture in memory, so neither timing
    // includes writing it.
    if (!SaveImageFile(picture, r.gray, ImageFilePng, 1)) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    // The field's centre at the event time, as a position hint.
    SkyFitPointing at_event;
    // Turns the true pointing to the event time, so solve-field gets the real centre of the field
    // and searches within 5 degrees of it.
    RotatePointingToTime(event.scene.truth.pointing, ContextAt(kEventTime), event.frame.width * 0.5,
                         event.frame.height * 0.5, at_event, &event.scene.truth.distortion);
    const double ra_deg = at_event.ra0_rad * 180.0 / 3.141592653589793;
    const double dec_deg = at_event.dec0_rad * 180.0 / 3.141592653589793;

    double task = 0.0;
    double analysis = 0.0;
    double solve = 0.0;
    double baseline = 0.0;
    bool solved = false;
    int reason = -1;
    for (auto _ : state) {
        double start = ThreadSeconds();
        const EventRecalibrationProcessResult result =
            DefaultProcessTask(*event.scene.task, event.base, Station(), {}, backend, DefaultCatalogProvider);
        task = ThreadSeconds() - start;
        // From here on 0 stands for accepted, and the label prints any other value as the reason
        // for a refusal.
        reason = result.solve.accepted ? 0 : result.solve.reason;

        // The two halves are run again on their own, after the task has been timed. They show
        // where the time goes but do not enter the ratio, and their sum can differ from the task's
        // time.
        start = ThreadSeconds();
        const EventTrail trail = TrailOf(r);
        const EventFrameAnalysis a = AnalyzeEventFrame(r.gray, &r.mask, trail, {});
        analysis = ThreadSeconds() - start;
        start = ThreadSeconds();
        benchmark::DoNotOptimize(
            SolveEventCalibration(a, event.base, kEventTime, Station(), {}, GetBrightStarCatalog(), backend));
        solve = ThreadSeconds() - start;

        // In the smoke run the first condition ends the test, so `baseline` stays 0 and the ratio
        // below is reported as 0.
        if (FullRun() && !RunSolveField(solve_field, picture, dir.path(), event.frame,
                                        kSolveFieldDownsample[state.range(0)], ra_deg, dec_deg, baseline, solved)) {
            state.SkipWithError("solve-field did not run");
            return;
        }
    }
    state.SetLabel(std::to_string(event.frame.width) + "x" + std::to_string(event.frame.height) +
                   (reason == 0 ? " accepted" : " refused " + std::to_string(reason)) +
                   (!FullRun() ? ", solve-field not run"
                    : solved   ? ", solve-field solved"
                               : ", solve-field did not solve"));
    state.counters["x_solve_field"] = baseline > 0.0 ? task / baseline : 0.0;
    state.counters["task_ms"] = task * 1e3;
    state.counters["analysis_ms"] = analysis * 1e3;
    state.counters["solve_ms"] = solve * 1e3;
    state.counters["solve_field_ms"] = baseline * 1e3;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(0);
    // Index 1 is the 3840x2160 picture, the second entry of kFrames and of kSolveFieldDownsample.
    if (FullRun()) b->Arg(1);
}

BENCHMARK(AnalysisVsTwoExtractions)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

void SolveFieldSizes(benchmark::internal::Benchmark* b) {
    b->Arg(0);
    if (FullRun()) b->Arg(1);
}

// One iteration is fixed because the library would otherwise repeat the loop to reach its minimum
// time, and each pass of a full run starts solve-field again.
BENCHMARK(ProcessTaskVsSolveField)->Apply(SolveFieldSizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
