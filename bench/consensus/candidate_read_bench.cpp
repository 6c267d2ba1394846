// Reading a night's Qualified candidates back from a real SQLite file, as the
// end of the night does before the consensus. Baseline in the same run: the
// same statement stepped through every column of every row without making
// records, the work no reader avoids. n = 4096 runs only with
// VT_CONSENSUS_BENCH_FULL=1 (recording its rows takes a while); the smoke run
// reads 512.

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/full_run.h"
#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

namespace {

// Fill records a calibration, a night and n candidates through the same service that later reads
// them, so the rows have the form the service itself writes. QualifiedCandidatesRead then times
// GetQualifiedCandidates against RawSeconds, which steps through the same rows without building
// records. Both use the CPU clock in Seconds and share one open database in Night. The result is
// the ratio in the counters, not the time the benchmark library prints.
constexpr double kNightStart = 1768482000.0;

// CPU time of the calling thread, so waiting for the disk is not counted, nor is work on another
// thread. Only differences between two calls on the same thread mean anything.
double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Only the reference time varies between calls, so the candidates' solutions have the same shape
// and nearly the same size.
SkyFitSolution Solution(double time) {
    SkyFitSolution s;
    s.pointing.ra0_rad = 1.25;
    s.pointing.dec0_rad = 0.5;
    s.pointing.roll_rad = 0.2;
    s.pointing.scale_x = s.pointing.scale_y = 120.0;
    s.pointing.ref_time_unix = time;
    s.distortion.type = 1;
    s.distortion.params = {960.0, 540.0, 1e-3};
    s.rms_px = 0.8;
    s.converged = true;
    return s;
}

// What an event's details hold: its stars and matches.
std::string Details() {
    using nlohmann::json;
    json observations = json::array();
    // The 60 observations and the 40 matches below agree with detected_star_count and match_count
    // in Fill. Matches use ids 1 to 40, so observations 41 to 60 stay unmatched.
    for (int id = 1; id <= 60; ++id) {
        observations.push_back({{"id", id},
                                {"x", 10.0 * id},
                                {"y", 7.5 * id},
                                {"raw_x", 10.0 * id + 0.5},
                                {"raw_y", 7.5 * id - 0.5},
                                {"flux", 1000.0 + id},
                                {"fwhm", 2.5},
                                {"snr", 30.0 + id},
                                {"quality", 0.75}});
    }
    json matches = json::array();
    for (int id = 1; id <= 40; ++id) {
        matches.push_back({{"obs_id", id},
                           {"catalog_id", 1000 + id},
                           {"residual_dx", 0.1},
                           {"residual_dy", -0.2},
                           {"residual_px", 0.22},
                           {"residual_arcsec", 26.0}});
    }
    return json{{"observations", observations}, {"matches", matches}}.dump();
}

// The member order matters: the database needs the directory for its path, and the service is
// given pointers to the database and the mutex. Destruction runs in reverse, so the service goes
// before what it points to. The mutex also keeps a Night from being copied or moved, which would
// leave those pointers behind.
struct Night {
    TempDir dir;
    DataBase db{dir / "vt.db"};
    std::mutex database_mutex;
    CalibrationStateService service{&db, &database_mutex};
    int night_id = -1;
};

// The steps depend on each other: the camera's id goes into the calibration, the saved calibration
// identifies the night, and the night's id goes into each candidate. False means a save was
// refused; rows written before that stay, so the caller must give up on this Night.
bool Fill(Night& night, int n) {
    // Recording is set-up here, not what is measured: no syncing per row.
    night.db.Storage().Exec("PRAGMA synchronous = OFF");
    CameraConfig camera;
    camera.name = "bench";
    night.db.InsertCamera(camera);
    CameraCalibration row;
    // The base solution's reference time is one day before the night starts.
    const SkyFitSolution base_solution = Solution(kNightStart - 86400.0);
    row.camera_id = camera.id;
    row.params_json = WriteSolutionJson(base_solution).dump();
    row.source_kind = "manual";
    row.image_width = 1920;
    row.image_height = 1080;
    row.center_ra = base_solution.pointing.ra0_rad;
    row.center_dec = base_solution.pointing.dec0_rad;
    row.scale_x = row.scale_y = 120.0;
    CalibrationSnapshot snapshot;
    snapshot.camera_id = camera.id;
    snapshot.width = 1920;
    snapshot.height = 1080;
    snapshot.solution = base_solution;
    CalibrationSnapshot base;
    std::string reason;
    // The call fills base, whose calibration id and fingerprint are needed to open the night and
    // to build the candidates.
    if (!night.service.SaveManualCalibration(camera, row, snapshot, {}, {}, &base, &reason)) return false;
    const CameraAutoCalibrationNight opened = night.service.GetOrCreateNight(
        camera.id, "2026-01-15", base.calibration_id, base.root_fingerprint, "bench", 1, kNightStart);
    night.night_id = opened.id;
    const std::string details = Details();
    for (int i = 0; i < n; ++i) {
        CameraAutoCalibrationCandidate c;
        c.night_id = opened.id;
        c.camera_id = camera.id;
        c.event_id = i + 1;
        // Times rise strictly with i, so the order by event_time never has to fall back on id.
        // With n = 512 the step is 20000 / 512, about 39 seconds, and the last event comes about
        // 19,962 seconds after the start.
        c.event_time = kNightStart + 1.0 + 20000.0 * i / n;
        c.image_width = 1920;
        c.image_height = 1080;
        c.status = "Qualified";
        c.detected_star_count = 60;
        c.match_count = 40;
        c.inlier_count = 35;
        c.validation_rms_px = 0.4;
        const nlohmann::json solution = {{"root_fingerprint", base.root_fingerprint},
                                         {"solution", WriteSolutionJson(Solution(c.event_time))}};
        c.solution_json = solution.dump();
        c.details_json = details;
        c.quality_json = R"({"score":0.9})";
        if (night.service.RecordCandidate(c, -1, "", [] { return true; }, {}).status != 0) return false;
    }
    return true;
}

// The statement GetQualifiedCandidates runs, every column stepped through.
double RawSeconds(Night& night, int n) {
    const double start = Seconds();
    std::size_t bytes = 0;
    // The night, the status and the limit are bound in the order of the question marks.
    night.db.Storage().ForEachRow(
        "SELECT * FROM \"camera_auto_calibration_candidate\" WHERE \"night_id\" = ? AND \"status\" = ? "
        "ORDER BY \"event_time\", \"id\" LIMIT ?",
        {night.night_id, std::string("Qualified"), n}, [&](SQLite::Statement& s) {
            // Asking for the byte count makes SQLite produce each value, turning numbers into text
            // on the way. The sum goes to DoNotOptimize so that the compiler keeps the loop.
            for (int i = 0; i < s.getColumnCount(); ++i) bytes += static_cast<std::size_t>(s.getColumn(i).getBytes());
        });
    benchmark::DoNotOptimize(bytes);
    return Seconds() - start;
}

void QualifiedCandidatesRead(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Night night;
    if (!Fill(night, n)) {
        state.SkipWithError("could not record the night's candidates");
        return;
    }
    double read = 0.0;
    double raw = 0.0;
    std::size_t rows = 0;
    for (auto _ : state) {
        // Best of three each, alternating, both from a warm page cache.
        RawSeconds(night, n);
        for (int k = 0; k < 3; ++k) {
            const double r = RawSeconds(night, n);
            // The first round sets the value and later ones can only lower it: 5, 4 and 6 ms give
            // 4.
            raw = k == 0 ? r : std::min(raw, r);
            const double start = Seconds();
            const std::vector<CameraAutoCalibrationCandidate> got =
                night.service.GetQualifiedCandidates(night.night_id, n);
            // Taken while the records are still alive, so freeing them is not counted.
            const double t = Seconds() - start;
            read = k == 0 ? t : std::min(read, t);
            rows = got.size();
        }
    }
    state.counters["rows"] = static_cast<double>(rows);
    // A read of 12 ms against a raw pass of 8 ms gives 1.5; a raw time of zero gives 0 instead of
    // a division by zero.
    state.counters["x_raw_select"] = raw > 0.0 ? read / raw : 0.0;
    state.counters["read_ms"] = read * 1e3;
    state.counters["raw_ms"] = raw * 1e3;
}

// One iteration is enough because the body repeats each measurement itself. The printed time
// covers the warm-up and both readers together.
BENCHMARK(QualifiedCandidatesRead)
    ->Arg(BenchFullRun("VT_CONSENSUS_BENCH_FULL") ? 4096 : 512)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
