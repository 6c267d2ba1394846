// AutoSolve's wall time as a ratio against astrometry.net's solve-field on
// the same PNG frame and the same indexes (/usr/share/astrometry), both run
// one after the other in each iteration. Goal: at most 0.5x, with the final
// RMS at most 0.5 px. The frame: 1920 x 1080, 60 degrees wide at RA 80,
// Dec +25, roll 17, through a lens moving the corners by about 8 px.
//
// VT_AUTOSOLVE_BENCH_SMALL=1 (the smoke run) solves a 960 x 540 frame once
// and skips solve-field; VT_AUTOSOLVE_BENCH_FULL=1 adds an unsolvable frame (the
// whole search failing, and solve-field with a CPU limit on it), which takes
// minutes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "solve/auto_solve.h"
#include "catalog/bright_star_catalog.h"
#include "imaging/image_helpers.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "tests/support/solve_frames.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kIndexFolder = "/usr/share/astrometry";

bool Small() {
    return std::getenv("VT_AUTOSOLVE_BENCH_SMALL") != nullptr;
}

double Median(std::vector<double> t) {
    std::nth_element(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(t.size() / 2), t.end());
    return t[t.size() / 2];
}

// Keeps the moment of every log line, to split a run into its stages.
class TimedSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::pair<Clock::time_point, std::string>> lines;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.emplace_back(Clock::now(), std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

struct Frame {
    fs::path folder;
    fs::path png;
    Image gray;
};

Frame MakeFrame(const star_field::StarFieldConfig& config, const std::string& name) {
    Frame f;
    f.folder = fs::temp_directory_path() / ("vt-autosolve-bench-" + std::to_string(::getpid()));
    fs::create_directories(f.folder);
    f.png = f.folder / (name + ".png");
    const star_field::StarField field = star_field::RenderStarField(config, GetBrightStarCatalog());
    SaveImageFile(f.png.string(), field.image, 5, 7);
    LoadImageFile(f.png.string(), ImageFormatGray8, f.gray);
    return f;
}

// Random spots that are no sky at all.
Frame MakeNoSkyFrame() {
    Frame f = MakeFrame(star_field::SixtyDegreeFrame(80.0, 25.0, 17.0), "nosky");
    f.gray = star_field::NoSkyFrame();
    SaveImageFile(f.png.string(), f.gray, 5, 7);
    return f;
}

// solve-field's wall time on the PNG, or a negative value when it failed.
// A CPU limit above 0 is passed on; a wall limit above 0 stops its process
// group there (`finished` tells whether it ended on its own before).
double SolveFieldSeconds(const Frame& frame, bool& solved, int cpulimit_s = 0, double wall_limit_s = 0.0,
                         bool* finished = nullptr) {
    const fs::path out = frame.folder / "solve-field";
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path cfg = frame.folder / "astrometry.cfg";
    std::ofstream(cfg) << "add_path " << kIndexFolder << "\nautoindex\n";
    std::vector<std::string> args = {"solve-field", "--config",      cfg.string(), "--dir",
                                     out.string(),  "--scale-units", "degwidth",   "--scale-low",
                                     "33",          "--scale-high",  "96",         "--downsample",
                                     "2",           "--no-plots",    "--overwrite"};
    if (cpulimit_s > 0) args.insert(args.end(), {"--cpulimit", std::to_string(cpulimit_s)});
    args.push_back(frame.png.string());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group, with the engine it starts
    posix_spawnattr_setpgroup(&attributes, 0);
    const auto a = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "solve-field", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return -1.0;
    int status = 0;
    bool ended = true;
    if (wall_limit_s > 0.0) {
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::duration<double>(Clock::now() - a).count() > wall_limit_s) {
                ended = false;
                ::kill(-pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    } else if (waitpid(pid, &status, 0) != pid) {
        return -1.0;
    }
    if (finished) *finished = ended;
    const double seconds = std::chrono::duration<double>(Clock::now() - a).count();
    solved = fs::exists(out / (frame.png.stem().string() + ".solved"));
    return seconds;
}

struct AutoSolveRun {
    double seconds = 0.0;
    AutoSolveResult result;
    std::map<std::string, double> stages;  // seconds
};

// Seconds from the run's start to the first line containing `text`; -1 if none.
double FirstAt(const TimedSink& sink, Clock::time_point start, const std::string& text, bool last = false) {
    double at = -1.0;
    for (const auto& [t, line] : sink.lines) {
        if (line.find(text) == std::string::npos) continue;
        at = std::chrono::duration<double>(t - start).count();
        if (!last) break;
    }
    return at;
}

AutoSolveRun RunAutoSolve(const Frame& frame, const SkyFitSolverPluginEntry& solver) {
    auto sink = std::make_shared<TimedSink>();
    auto logger = std::make_shared<spdlog::logger>("bench", sink);
    logger->set_level(spdlog::level::info);
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);

    AutoSolveRun run;
    std::atomic<bool> done{false};
    SkyFitDistortion requested;
    requested.type = 4;
    requested.equal_aspect = true;
    const auto start = Clock::now();
    std::thread t(AutoSolve, &run.result, &done, CopyImage(frame.gray), std::string(kIndexFolder),
                  GetBrightStarCatalog(), 6.5f, 1.7e9, 40.0, 116.0, 60.0, 0.0, -1000.0, 1, solver, std::string("{}"),
                  requested);
    t.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    spdlog::set_default_logger(previous);

    const double pool = FirstAt(*sink, start, "observation pool:");
    const double indexes = FirstAt(*sink, start, "loaded index:", true);
    const double solved = FirstAt(*sink, start, "solved RA=");
    const double stage1 = FirstAt(*sink, start, "Stage1 OK");
    const double refined = FirstAt(*sink, start, "refine/final:");
    const double accepted = FirstAt(*sink, start, ": accepted (");
    run.stages["extract_s"] = pool;
    run.stages["indexes_s"] = indexes - pool;
    run.stages["blind_s"] = solved - indexes;
    run.stages["stage1_s"] = stage1 - solved;
    run.stages["refine_s"] = refined - stage1;
    run.stages["photometry_s"] = accepted - refined;
    return run;
}

const SkyFitSolverPluginEntry& Solver() {
    static PluginManager* manager = [] {
        auto* m = new PluginManager();
        m->LoadDirectory(SfsolveFixtureDir());
        return m;
    }();
    return *FindPluginEntry(manager->skyfit_solver, "DEFAULT");
}

void AutoSolveVsSolveField(benchmark::State& state) {
    const bool small = Small();
    star_field::StarFieldConfig config = star_field::SixtyDegreeFrame(80.0, 25.0, 17.0);
    if (small) {
        // The smoke run: the same sky on a quarter of the pixels, no lens, no solve-field.
        config = star_field::SixtyDegreeFrame(80.0, 25.0, 17.0, false, 5.5f);
        config.width = 960;
        config.height = 540;
        config.solution.pointing.scale_x = config.solution.pointing.scale_y = 225.0;
    }
    const Frame frame = MakeFrame(config, "frame");
    std::vector<double> mine, base;
    AutoSolveRun last;
    bool solved = false;
    for (auto _ : state) {
        if (!small) base.push_back(SolveFieldSeconds(frame, solved));
        last = RunAutoSolve(frame, Solver());
        mine.push_back(last.seconds);
    }
    const double m = Median(mine);
    state.counters["autosolve_s"] = m;
    if (!base.empty()) {
        const double b = Median(base);
        state.counters["solve_field_s"] = b;
        state.counters["x_solve_field"] = m / b;
        state.counters["solve_field_solved"] = solved ? 1 : 0;
    }
    state.counters["outcome"] = last.result.outcome;
    state.counters["final_rms_px"] = last.result.final_rms_px;
    state.counters["matches"] = static_cast<double>(last.result.matches.size());
    for (const auto& [name, seconds] : last.stages) state.counters[name] = seconds;
    fs::remove_all(frame.folder);
}

// The whole search on a frame that is no sky: every pass, band and crop.
// solve-field beside it is given a CPU limit, which astrometry.net 0.93
// checks only now and then, so a wall limit stops it for sure; the ratio is
// reported only when it gave up on its own.
void AutoSolveUnsolvable(benchmark::State& state) {
    constexpr int kSolveFieldCpuLimit = 30;
    constexpr double kSolveFieldWallLimit = 900.0;
    const Frame frame = MakeNoSkyFrame();
    AutoSolveRun last;
    double base = -1.0;
    bool solved = false;
    bool finished = false;
    for (auto _ : state) {
        base = SolveFieldSeconds(frame, solved, kSolveFieldCpuLimit, kSolveFieldWallLimit, &finished);
        last = RunAutoSolve(frame, Solver());
    }
    state.counters["autosolve_s"] = last.seconds;
    state.counters["solve_field_s"] = base;
    state.counters["solve_field_cpulimit_s"] = kSolveFieldCpuLimit;
    state.counters["solve_field_gave_up"] = finished ? 1 : 0;
    state.counters["solve_field_solved"] = solved ? 1 : 0;
    if (finished && base > 0.0) state.counters["x_solve_field"] = last.seconds / base;
    // What the run reports for random spots, and what it recorded.
    state.counters["outcome"] = last.result.outcome;
    state.counters["final_rms_px"] = last.result.final_rms_px;
    state.counters["matches"] = static_cast<double>(last.result.matches.size());
    state.SetLabel(last.result.status);
    fs::remove_all(frame.folder);
}

[[maybe_unused]] const bool registered = [] {
    benchmark::RegisterBenchmark("AutoSolveVsSolveField", AutoSolveVsSolveField)
        ->Iterations(Small() ? 1 : 3)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
    if (std::getenv("VT_AUTOSOLVE_BENCH_FULL"))
        benchmark::RegisterBenchmark("AutoSolveUnsolvable", AutoSolveUnsolvable)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    return true;
}();

}  // namespace
