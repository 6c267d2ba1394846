// Automatic recalibration throughput as a ratio against its own work: events
// re-solved per CPU minute by the service (64 events queued on one collecting
// camera, real hooks, test solver, real database), and (60 s / rate) over
// the time of one DefaultProcessTask call on the same event measured in the
// same run (goal 1.1). Without VT_RECALIBRATION_BENCH_FULL=1 the service
// runs 2 events, keeping the smoke run short.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <ctime>

#include <benchmark/benchmark.h>

#include "aimed_camera.h"
#include "astro/calibration_store.h"
#include "catalog/bright_star_catalog.h"
#include "consensus_night.h"
#include "recalibration/event_recalibration_service.h"
#include "plugins/host/plugin_manager.h"
#include "sfsolve_fixture.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/night_key.h"
#include "tests/store/calstate_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace ac = aimed_camera;

// Member order matters. db opens a path inside dir, and state holds pointers to db and db_mutex,
// so each is declared after what it depends on and destroyed before it.
struct Station {
    TempDir dir;
    DataBase db{dir / "vt.db"};
    std::mutex db_mutex;
    CalibrationStateService state{&db, &db_mutex};
    std::shared_ptr<CalibrationStore> store_owner = std::make_shared<CalibrationStore>();
    // Refers to the object store_owner holds: the service takes the shared pointer, the benchmarks
    // use this reference.
    CalibrationStore& store = *store_owner;
    PluginManager plugins;
    CameraConfig camera;
    CalibrationSnapshot base;
    double night_time = 0.0;
    Image frame;

    Station() {
        plugins.LoadDirectory(SfsolveFixtureDir());
        // Steps forward 600 s at a time until the fixture's site is in night, then goes another
        // half hour in. The loop ends only if such a time exists.
        night_time = consensus_night::kNightStart;
        while (!NightKey(night_time, consensus_night::Station()).in_night) night_time += 600.0;
        night_time += 1800.0;
        // The stored calibration is for a time three hours (10,800 s) before the event.
        const SkyFitSolution stored = ac::Aim(50.0, 120.0, night_time - 3 * 3600.0);
        camera.name = "cam";
        camera.width = ac::kWidth;
        camera.height = ac::kHeight;
        camera.auto_recalibration.enabled = true;
        // The full run submits 64 events before waiting for any, so a smaller queue could refuse
        // some of them.
        camera.auto_recalibration.queue_capacity = 64;
        db.InsertCamera(camera);
        CalibrationSnapshot snapshot;
        snapshot.camera_id = camera.id;
        snapshot.width = ac::kWidth;
        snapshot.height = ac::kHeight;
        snapshot.solution = stored;
        // Fills base, whose calibration_id is what Ready checks.
        state.SaveManualCalibration(camera, calstate_test::ManualRow(camera.id, stored), snapshot, {}, {}, &base);
        // The frame is drawn with an aim 660/3600, about 0.183, away from the stored one in the
        // first argument, with the same time in both aims. The solve therefore has a real offset
        // to recover.
        frame = ac::Frame(ac::Aim(50.0 + 660.0 / 3600.0, 120.0, night_time - 3 * 3600.0), night_time);
    }

    // Must be true before Solver is called, which dereferences the first map entry without a
    // check.
    bool Ready() const { return !plugins.skyfit_solver.empty() && base.calibration_id >= 0; }
    const SkyFitSolverPluginEntry& Solver() const { return plugins.skyfit_solver.begin()->second; }

    EventRecalibrationRequest Request(int event_id) const {
        EventRecalibrationRequest r;
        r.camera_id = camera.id;
        r.event_id = event_id;
        r.event_time = night_time;
        r.image_path = dir / "event.png";
        r.gray = Image(frame.width, frame.height, ImageFormatGray8);
        // Copied row by row because the two images may have different strides. It moves width
        // bytes per row, so frame must have one byte per pixel.
        for (uint64_t y = 0; y < frame.height; ++y) std::copy_n(frame.Row(y), frame.width, r.gray.Row(y));
        r.left = ac::kStreakLeft;
        r.top = ac::kStreakTop;
        r.right = ac::kStreakRight;
        r.bottom = ac::kStreakBottom;
        // Eleven points along a line of slope one half, from offset (0, 0) to (300, 150).
        for (int t = 0; t <= 300; t += 30) r.trajectory.emplace_back(ac::kStreakX + t, ac::kStreakY + t / 2);
        return r;
    }
};

// CPU seconds of the whole process (the service works on its own thread) and
// of the calling thread: on a shared machine they keep the ratio steady.
double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of all threads, with microseconds scaled to seconds: 2 s 500,000 us of
    // user time plus 250,000 us of system time gives 2.75.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Sees only the calling thread, so the measured work must run on that thread.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + 1e-9 * t.tv_nsec;
}

// Built on the first call and then shared by both benchmarks, so the database, plugins and
// rendered frame are set up once.
Station& TheStation() {
    static Station station;
    return station;
}

double OneProcessTaskSeconds(Station& s) {
    // The backend is created and configured before the clock is read, so solver setup is not part
    // of the result.
    SkyFitSolverBackend backend;
    backend.Create(s.Solver());
    backend.Configure("{}");
    EventRecalibrationTask task;
    task.request = s.Request(1);
    // The store must already hold a snapshot for the camera, since the result of Get is
    // dereferenced unchecked.
    task.base = *s.store.Get(s.camera.id);
    task.config = s.camera.auto_recalibration;
    const double begin = ThreadCpuSeconds();
    EventRecalibrationProcessResult r =
        DefaultProcessTask(task, task.base, consensus_night::Station(), task.config, backend, DefaultCatalogProvider);
    benchmark::DoNotOptimize(r.solve.accepted);
    return ThreadCpuSeconds() - begin;
}

void BM_ServiceResolveRate(benchmark::State& bench) {
    Station& s = TheStation();
    const char* full = std::getenv("VT_RECALIBRATION_BENCH_FULL");
    const int events = full && std::string(full) == "1" ? 64 : 2;
    if (!s.Ready()) {
        bench.SkipWithError("no test solver or calibration");
        return;
    }
    // The default process hook, timed, to say where the service's time goes.
    std::atomic<int64_t> hook_ns{0};
    EventRecalibrationHooks hooks;
    // Wraps the same DefaultProcessTask that the baseline calls, adding only a timer. It captures
    // hook_ns by reference, so hook_ns is declared before the service and outlives it.
    hooks.process_task = [&hook_ns](const EventRecalibrationTask& task, const CalibrationSnapshot& base,
                                    const StationCfg& station, const EventRecalibrationConfig& config,
                                    SkyFitSolverBackend& solver) {
        const double begin = ThreadCpuSeconds();
        EventRecalibrationProcessResult r =
            DefaultProcessTask(task, base, station, config, solver, DefaultCatalogProvider);
        // Kept as whole nanoseconds in an atomic, since the hook may run on another thread: 0.25 s
        // adds 250,000,000.
        hook_ns += static_cast<int64_t>((ThreadCpuSeconds() - begin) * 1e9);
        return r;
    };
    EventRecalibrationService service(s.state, s.store_owner, consensus_night::Station(), {s.camera}, s.Solver(), "{}",
                                      hooks);
    std::string error;
    if (!service.Start(&error)) {
        bench.SkipWithError(error.c_str());
        return;
    }
    // Comes before the baseline call, which needs the camera's snapshot in the store.
    service.Tick(s.night_time);
    // The baseline, same run: one call before the service's work and one after.
    const double call_before = OneProcessTaskSeconds(s);
    // Static, so event ids keep rising and are not reused if this function runs again.
    static int next_event = 1;
    double seconds = 0.0;
    int solved = 0;
    for (auto _ : bench) {
        // All requests are built before the clock starts, which leaves copying their images out of
        // the measured time.
        std::vector<EventRecalibrationRequest> requests;
        for (int i = 0; i < events; ++i) requests.push_back(s.Request(next_event++));
        const double begin = ProcessCpuSeconds();
        for (EventRecalibrationRequest& r : requests) {
            // A place in the queue is reserved first and then used by Submit. One refusal ends the
            // benchmark, because the rate assumes that all events were taken.
            OptionalQueueReservation reservation = service.TryReserve(s.camera.id);
            if (!reservation || !service.Submit(*reservation, r)) {
                bench.SkipWithError("event refused");
                return;
            }
        }
        // The wait is a sleeping poll. Time is counted in CPU seconds, so the 20 ms pauses add
        // almost nothing to it.
        while (service.GetCameraStatus(s.camera.id).queued > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seconds += ProcessCpuSeconds() - begin;
        solved += events;
        // The mean CPU time per event, scaled back to one batch; with a single iteration this is
        // just seconds.
        bench.SetIterationTime(seconds / solved * events);
    }
    // Averaging a call from before and one from after evens out a drift in machine speed.
    const double one_call = 0.5 * (call_before + OneProcessTaskSeconds(s));
    const double per_minute = solved / seconds * 60.0;
    bench.counters["events_per_minute"] = per_minute;
    bench.counters["one_process_task_s"] = one_call;
    // CPU seconds per event over one direct call. At 30 events per minute an event costs 2 s; with
    // a call of 1.6 s the ratio is 1.25, so a quarter is spent on top of the call.
    bench.counters["ratio_vs_one_call"] = (60.0 / per_minute) / one_call;
    bench.counters["share_in_process_task"] = hook_ns.load() * 1e-9 / seconds;
    service.Stop(5000);
}
// Manual time makes the report show the CPU seconds set above instead of wall time.
BENCHMARK(BM_ServiceResolveRate)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DefaultProcessTask(benchmark::State& bench) {
    Station& s = TheStation();
    if (!s.Ready()) {
        bench.SkipWithError("no test solver or calibration");
        return;
    }
    // If this benchmark runs alone, no service has put a snapshot into the store, so one is built
    // from the database state here.
    if (!s.store.Get(s.camera.id)) {
        CalibrationSnapshot base;
        s.state.BuildBaseSnapshot(s.camera, consensus_night::Station(), &base);
        s.store.Put(base);
    }
    for (auto _ : bench) bench.SetIterationTime(OneProcessTaskSeconds(s));
}
BENCHMARK(BM_DefaultProcessTask)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
