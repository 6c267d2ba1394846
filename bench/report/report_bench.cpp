// The astrometry report of a 1920x1080 BGR event with 200 matches against the
// floor it cannot beat, encoding its picture as PNG alone (with the kit's
// encoder and with the row encoder the report uses); and the peak memory
// of one report at 16384x4096 as a multiple of the canvas's bytes.
// VT_REPORT_BENCH_SMALL=1 shrinks both images for the smoke run.
#include <benchmark/benchmark.h>

#include <mimalloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "report/astrometry_report_writer.h"
#include "imaging/codec.h"
#include "imaging/png_rows.h"
#include "report_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace report_fixture;

namespace {

// Only the variable's presence counts; its value is not read.
bool Small() {
    return std::getenv("VT_REPORT_BENCH_SMALL") != nullptr;
}

// fixture and input refer to files by path inside dir, so the three are kept together for the same
// lifetime.
struct Scene {
    TempDir dir;
    Fixture fixture;
    AstrometryReportInput input;
};

// Built on first use and kept until the process ends, so the benchmarks that call it work on the
// same event and their times can be compared.
const Scene& Hd() {
    static Scene* scene = [] {
        auto* s = new Scene;
        FixtureOptions options;
        options.bgr = true;
        options.max_matches = Small() ? 30 : 200;
        // The comma joins both assignments into the one statement governed by the if.
        if (Small()) options.width = 640, options.height = 360;
        s->fixture = MakeFixture(s->dir.path(), "event", options);
        s->input = FixtureInput(s->fixture);
        return s;
    }();
    return *scene;
}

// Removing a file that does not exist is not an error for fs::remove, so this may also be called
// before the first report is written.
void RemoveReport(const AstrometryReportInput& input) {
    fs::remove(input.report_image_path);
    fs::remove(input.report_json_path);
}

void BM_WriteReport(benchmark::State& state) {
    const Scene& scene = Hd();
    for (auto _ : state) {
        std::string error;
        if (!WriteAstrometryReport(scene.input, &error)) state.SkipWithError(error.c_str());
        // Deleting the output is kept out of the timing, and each iteration writes its files anew.
        state.PauseTiming();
        RemoveReport(scene.input);
        state.ResumeTiming();
    }
    state.counters["matches"] = double(scene.input.matches.size());
}
BENCHMARK(BM_WriteReport)->Unit(benchmark::kMillisecond);

void BM_EncodePictureAlone(benchmark::State& state) {
    const Scene& scene = Hd();
    std::ifstream in(scene.fixture.event_path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Decoded before the loop, so only encoding is timed.
    const Image picture = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ImageFormatBgr24);
    for (auto _ : state) {
        auto png =
            EncodeImage(picture.data, picture.stride, picture.width, picture.height, picture.format, ImageFilePng, 7);
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_EncodePictureAlone)->Unit(benchmark::kMillisecond);

// The same picture through the row encoder the report writes with.
void BM_EncodePictureByRowsAlone(benchmark::State& state) {
    const Scene& scene = Hd();
    std::ifstream in(scene.fixture.event_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Image picture = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ImageFormatBgr24);
    // The final argument, 7, is the same as in the benchmark of the other encoder, so the two
    // differ only in the encoder.
    for (auto _ : state) {
        auto png = EncodePngByRows(picture.data, picture.stride, picture.width, picture.height, picture.format, 7);
        benchmark::DoNotOptimize(png.data());
    }
}
BENCHMARK(BM_EncodePictureByRowsAlone)->Unit(benchmark::kMillisecond);

// The writer decodes the event image once.
void BM_DecodeEventAlone(benchmark::State& state) {
    const Scene& scene = Hd();
    std::ifstream in(scene.fixture.event_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is already in memory, so each iteration times decoding and the image's allocation,
    // not disk reads.
    for (auto _ : state) {
        Image picture = DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ImageFormatBgr24);
        benchmark::DoNotOptimize(picture.data);
    }
}
BENCHMARK(BM_DecodeEventAlone)->Unit(benchmark::kMillisecond);

// Returns the number on the first line that begins with key, or -1 if there is none. The key
// includes the colon; strtol skips the blanks after it and stops at the unit, so a line with 20480
// kB gives 20480.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

// A gray night sky with the fixture's stars, written straight as PNG.
void WriteLargeEvent(const Fixture& f, const AstrometryReportInput& input) {
    Image gray(uint64_t(input.image_width), uint64_t(input.image_height), ImageFormatGray8);
    std::mt19937 rng(3);
    for (uint64_t y = 0; y < gray.height; ++y) {
        uint8_t* row = gray.Row(y);
        // Background values run from 18 to 25. The fixed seed makes the picture the same on every
        // run.
        for (uint64_t x = 0; x < gray.width; ++x) row[x] = uint8_t(18 + (rng() & 7));
    }
    // Each star is a 5x5 stamp: 200 in the centre, 170 one step away and 80 at the corners. It
    // overwrites what is there, so where stars overlap the later one wins.
    for (const StarObservation& o : input.observations)
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                // Signed, so that pixels left of or above the image come out negative and are
                // dropped by the bounds check before the cast to unsigned.
                const long x = std::lround(o.x) + dx;
                const long y = std::lround(o.y) + dy;
                if (x >= 0 && y >= 0 && x < input.image_width && y < input.image_height)
                    gray.Row(uint64_t(y))[x] = uint8_t(200 - 30 * (std::abs(dx) + std::abs(dy)));
            }
    WritePng(f.event_path, gray);
}

void BM_PeakMemoryLarge(benchmark::State& state) {
    TempDir dir;
    FixtureOptions options;
    options.width = Small() ? 2048 : 16384;
    options.height = Small() ? 512 : 4096;
    options.max_matches = 200;
    // The fixture's own picture is not written; WriteLargeEvent puts one at the same event path.
    options.write_png = false;
    const Fixture f = MakeFixture(dir.path(), "large", options);
    const AstrometryReportInput input = FixtureInput(f);
    WriteLargeEvent(f, input);
    // Three bytes per pixel: 16384x4096 gives 201,326,592 bytes, or 192 MiB, and the small size
    // gives 3 MiB.
    const double canvas_bytes = double(options.width) * options.height * 3;
    double peak_ratio = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        RemoveReport(input);
        // Returns memory freed during setup to the system before the baseline is read. Otherwise
        // those pages would count as resident already, and the report could reuse them without the
        // growth showing.
        mi_collect(true);
        std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
        const long before_kb = StatusKb("VmRSS:");
        state.ResumeTiming();
        std::string error;
        if (!WriteAstrometryReport(input, &error)) state.SkipWithError(error.c_str());
        state.PauseTiming();
        // Growth of the peak over the resident size before the call, with kB turned into bytes. On
        // the 192 MiB canvas, 393,216 kB of growth gives 2.
        peak_ratio = double(StatusKb("VmHWM:") - before_kb) * 1024.0 / canvas_bytes;
        state.ResumeTiming();
    }
    state.counters["peak_x_canvas"] = peak_ratio;
    state.counters["canvas_MiB"] = canvas_bytes / 1048576.0;
}
// One iteration is enough, since the counter keeps only the last iteration's peak.
BENCHMARK(BM_PeakMemoryLarge)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
