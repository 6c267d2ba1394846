// Star extraction speed as a ratio: ExtractStars (simplexy, then measuring,
// filtering and sorting every peak) against a bare image2xy_run on the same
// rendered star field, measured in the same run (thread CPU time, the two
// alternating). Goal: at most 1.2x.
//
// Overcast frames: the resident size over a run of blank or noise-only 1080p
// extractions, against what the bare image2xy_run loses per blank frame
// beside it. Goal: within 5 MB over 2,000 extractions
// (--benchmark_filter=Overcast with VT_OVERCAST_EXTRACTIONS=2000, which runs
// exactly that many instead of timing trials of growing length). The allocator hands
// freed memory back at once during it (tests/support/prompt_decommit.h): by
// default it keeps freed buffers up to half a second, about one extraction,
// so a single sample would swing by some 11 MB with the timing.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <benchmark/benchmark.h>

#include "solve/star_extraction.h"
#include "catalog/bright_star_catalog.h"
#include "platform/process_memory.h"
#include "tests/support/prompt_decommit.h"
#include "tests/support/star_field.h"

extern "C" {
#include <astrometry/image2xy.h>
#include <astrometry/log.h>
#include <astrometry/simplexy.h>
}

namespace {

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Both sides are single-threaded; the thread's CPU time keeps the ratio
// steady on a machine that others share.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double Median(std::vector<double> t) {
    std::nth_element(t.begin(), t.begin() + t.size() / 2, t.end());
    return t[t.size() / 2];
}

star_field::StarField Field(const Size& s) {
    star_field::StarFieldConfig config;
    config.width = s.w;
    config.height = s.h;
    // The same patch of sky at either size.
    config.solution.pointing.scale_x = config.solution.pointing.scale_y = 150.0 * 1920.0 / s.w;
    config.mag_limit = 7.0f;
    return star_field::RenderStarField(config, GetBrightStarCatalog());
}

// image2xy_run alone on a float copy of the image, as ExtractStars calls it.
class BareImage2xy {
public:
    explicit BareImage2xy(const Image& image) : w(image.width), h(image.height), pixels(w * h), work(w * h) {
        for (std::size_t r = 0; r < h; ++r)
            for (std::size_t c = 0; c < w; ++c) pixels[r * w + c] = image.Row(r)[c];
        log_init(LOG_ERROR);
    }
    double RunSeconds() {
        std::memcpy(work.data(), pixels.data(), pixels.size() * sizeof(float));
        const double a = ThreadSeconds();
        simplexy_t s;
        std::memset(&s, 0, sizeof(s));
        simplexy_fill_in_defaults(&s);
        s.image = work.data();
        s.nx = static_cast<int>(w);
        s.ny = static_cast<int>(h);
        benchmark::DoNotOptimize(image2xy_run(&s, 2, 3));
        s.image = nullptr;
        simplexy_free_contents(&s);
        return ThreadSeconds() - a;
    }

private:
    std::size_t w, h;
    std::vector<float> pixels, work;
};

// Each iteration runs the baseline, then ExtractStars, so both see the same load.
void ExtractStarsVsImage2xy(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const star_field::StarField field = Field(s);
    BareImage2xy bare(field.image);
    std::size_t stars = 0;
    std::vector<double> base, extract, measure;
    const std::vector<StarDetection> peaks = DetectStarsSimplexy(field.image, 600, nullptr);
    for (auto _ : state) {
        base.push_back(bare.RunSeconds());
        const double a = ThreadSeconds();
        const StarExtractionResult r = ExtractStars(field.image);
        extract.push_back(ThreadSeconds() - a);
        stars = r.stars.size();
        benchmark::DoNotOptimize(r.stars.data());
        const double m = ThreadSeconds();
        benchmark::DoNotOptimize(MeasureDetections(field.image, peaks, {}).stars.data());
        measure.push_back(ThreadSeconds() - m);
    }
    const double b = Median(base);
    const double e = Median(extract);
    state.counters["x_image2xy"] = e / b;
    state.counters["image2xy_ms"] = b * 1e3;
    state.counters["extract_ms"] = e * 1e3;
    state.counters["measure_ms"] = Median(measure) * 1e3;  // the part after simplexy
    state.counters["stars"] = static_cast<double>(stars);
}

double ResidentMb() {
    platform::ProcessMemory m;
    platform::SampleProcessMemory(&m);
    return static_cast<double>(m.rss) / (1024.0 * 1024.0);
}

// range(0): 0 a blank frame, 1 noise only (sigma 2 over a sky level of 20).
void OvercastExtractions(benchmark::State& state) {
    star_field::StarFieldConfig config;
    config.noise_sigma = state.range(0) == 0 ? 0.0 : 2.0;
    const Image frame = star_field::PaintStars(config, {});
    PromptDecommit prompt;
    ExtractStars(frame);  // every buffer warm
    const double start = ResidentMb();
    std::vector<double> times;
    for (auto _ : state) {
        const double a = ThreadSeconds();
        benchmark::DoNotOptimize(ExtractStars(frame).stars.data());
        times.push_back(ThreadSeconds() - a);
    }
    const double end = ResidentMb();
    state.counters["extractions"] = static_cast<double>(state.iterations());
    state.counters["rss_start_mb"] = start;
    state.counters["rss_end_mb"] = end;
    state.counters["rss_growth_mb"] = end - start;
    state.counters["extract_ms"] = Median(times) * 1e3;
#if !defined(__SANITIZE_ADDRESS__)  // the baseline leaks on purpose
    // The baseline: what one unguarded run on the same frame leaves behind.
    BareImage2xy bare(frame);
    const double before_bare = ResidentMb();
    double bare_seconds = 0.0;
    constexpr int kBareRuns = 20;
    for (int i = 0; i < kBareRuns; ++i) bare_seconds += bare.RunSeconds();
    state.counters["bare_mb_per_frame"] = (ResidentMb() - before_bare) / kBareRuns;
    state.counters["x_image2xy"] = Median(times) / (bare_seconds / kBareRuns);
#endif
}

}  // namespace

const bool kOvercastRegistered = [] {
    benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark("OvercastExtractions", OvercastExtractions);
    b->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
    if (const char* n = std::getenv("VT_OVERCAST_EXTRACTIONS")) b->Iterations(std::max(std::atoll(n), 1LL));
    return true;
}();
BENCHMARK(ExtractStarsVsImage2xy)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
