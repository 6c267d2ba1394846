// Star extraction speed as a ratio: ExtractStars (simplexy, then measuring,
// filtering and sorting every peak) against a bare image2xy_run on the same
// rendered star field, measured in the same run. Goal: at most 1.2x.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

#include "astro/solve/star_extraction.h"
#include "catalog/bright_star_catalog.h"
#include "tests/support/star_field.h"

extern "C" {
#include <astrometry/image2xy.h>
#include <astrometry/log.h>
#include <astrometry/simplexy.h>
}

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    int w, h;
};
constexpr Size kSizes[] = {{1920, 1080}, {3840, 2160}};

// Runs of the baseline per measurement; the smoke run asks for one.
int BaselineRuns() {
    const char* v = std::getenv("VT_CALIBRATION_BENCH_RUNS");
    return v ? std::max(1, std::atoi(v)) : 5;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double MedianSeconds(const std::function<void()>& fn, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        fn();
        t.push_back(Seconds(a, Clock::now()));
    }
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
double BareImage2xySeconds(const Image& image, int runs) {
    const std::size_t w = image.width, h = image.height;
    std::vector<float> pixels(w * h);
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) pixels[r * w + c] = image.Row(r)[c];
    std::vector<float> work(pixels.size());
    log_init(LOG_ERROR);
    return MedianSeconds(
        [&] {
            std::memcpy(work.data(), pixels.data(), pixels.size() * sizeof(float));
            simplexy_t s;
            std::memset(&s, 0, sizeof(s));
            simplexy_fill_in_defaults(&s);
            s.image = work.data();
            s.nx = static_cast<int>(w);
            s.ny = static_cast<int>(h);
            benchmark::DoNotOptimize(image2xy_run(&s, 2, 3));
            s.image = nullptr;
            simplexy_free_contents(&s);
        },
        runs);
}

void ExtractStarsVsImage2xy(benchmark::State& state) {
    const Size s = kSizes[state.range(0)];
    const star_field::StarField field = Field(s);
    const int runs = BaselineRuns();
    const double base = BareImage2xySeconds(field.image, runs);
    std::size_t stars = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const auto a = Clock::now();
        const StarExtractionResult r = ExtractStars(field.image);
        times.push_back(Seconds(a, Clock::now()));
        stars = r.stars.size();
        benchmark::DoNotOptimize(r.stars.data());
    }
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    const double per = times[times.size() / 2];
    state.counters["x_image2xy"] = per / base;
    state.counters["image2xy_ms"] = base * 1e3;
    state.counters["extract_ms"] = per * 1e3;
    state.counters["stars"] = static_cast<double>(stars);
}

}  // namespace

BENCHMARK(ExtractStarsVsImage2xy)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
