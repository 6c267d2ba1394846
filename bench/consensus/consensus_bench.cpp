// Night consensus speed as a ratio against R(n): one plain pass over the
// n(n-1) ordered pairs projecting the five cached sample places of the first
// solution through the second (SkyToPixel, Distort), the work no exact method
// avoids; measured in the same run. Goals at n = 4096: SelectNightConsensus
// within 1.5x R in every night, peak memory growth within 1.1x of 8 n^2
// bytes. The literal reference is measured at n = 256. n = 4096 and the
// reference at 256 run only with VT_CONSENSUS_BENCH_FULL=1 (otherwise the
// reference at 64).

#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/full_run.h"

#include "consensus_night.h"
#include "recalibration/solution_clustering.h"
#include "literal_consensus.h"
#include "platform/process_memory.h"

namespace {

using namespace consensus_night;

// Times SelectNightConsensus and the literal reference against an anchor loop that carries the
// sample points of each entry through the solutions of the others. MakeNight builds a synthetic
// night of n candidates; each benchmark runs AnchorSeconds on it, then times the selection on the
// same candidates with the same thread clock, so the quotient depends less on the machine's speed.
// The counters show the last iteration, and both benchmarks are registered with one. Night is
// passed as a benchmark argument and also indexes kNightNames, so the two orders must agree.
enum Night { kTight, kApart, kIdentical, kGroups };
const char* const kNightNames[] = {"tight", "apart", "identical", "groups_60_30_10"};

// No random source is used, so the same night and n give the same candidates in every run. Ids
// start at 1, and outside kIdentical the times spread evenly over 20000 from the first one.
std::vector<NightConsensusCandidate> MakeNight(const CalibrationSnapshot& base, Night night, int n) {
    std::vector<NightConsensusCandidate> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        double time = kNightStart + 1.0 + 20000.0 * i / n;
        double roll = 0.0;
        double dec = 0.0;
        switch (night) {
            case kTight:
                // Scatters the rolls below 1e-4 in a fixed pattern: i = 1 gives 37 % 11 = 4, a
                // roll of about 3.6e-5.
                roll = 1e-4 * ((i * 37) % 11) / 11.0;
                break;
            case kApart:
                // Lays the candidates on a grid of 64 columns, so no two share both offsets: i =
                // 65 gets roll 0.01 and dec 0.005.
                roll = 0.01 * (i % 64);
                dec = 0.005 * (i / 64);
                break;
            case kIdentical:
                time = kNightStart + 1.0;
                break;
            case kGroups:  // 60, 30 and 10 % interleaved over the ids
                // Of ten neighbouring ids six get 0, three 0.02 and one 0.04. The jitter added
                // next stays at or below 6e-5, far under the gap between groups: i = 16 ends at
                // 0.02002.
                roll = (i % 10 < 6) ? 0.0 : (i % 10 < 9) ? 0.02 : 0.04;
                roll += 1e-5 * (i % 7);
                break;
        }
        NightConsensusCandidate c = Candidate(base, i + 1, i + 1, time, roll, 0.3 + 0.001 * (i % 100));
        // Candidate takes a roll but no declination offset, so the offset is added to the finished
        // solution.
        if (dec != 0.0) c.solution.pointing.dec0_rad += dec;
        out.push_back(std::move(c));
    }
    return out;
}

// Everything runs on one thread; its CPU time keeps the ratios steady on a
// machine that others share.
double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// R(n).
double AnchorSeconds(const std::vector<NightConsensusCandidate>& candidates, const CalibrationSnapshot& base) {
    NightConsensusResult result;
    std::vector<ConsensusEntry> entries;
    ProjectionContext context;
    EventRecalibrationConfig settings;
    settings.min_span_minutes = 0;
    // A failed preparation returns 0, which the callers turn into a ratio of 0 instead of dividing
    // by it.
    if (!PrepareConsensusEntries(candidates, base, Station(), settings, result, entries, context)) return 0.0;
    const SampleFrame frame = MakeSampleFrame(base.width, base.height);
    // Filled before the clock starts, so the timed loop pays for projection and distortion but not
    // for caching the points.
    for (ConsensusEntry& e : entries) CarrySamplePoints(e.solution, context, frame, e.carried);
    const double start = Seconds();
    double sum = 0.0;
    for (const ConsensusEntry& a : entries) {
        for (const ConsensusEntry& b : entries) {
            // Compares addresses, not values, so identical candidates still count as pairs. At n =
            // 4096 that leaves 4096 * 4095 = 16,773,120 ordered pairs.
            if (&a == &b) continue;
            for (const CarriedSample& s : a.carried) {
                double x = 0.0;
                double y = 0.0;
                if (b.solution.pointing.SkyToPixel(s.seen_ra_rad, s.seen_dec_rad, frame.cx, frame.cy, x, y)) {
                    double dx = x - frame.cx;
                    double dy = y - frame.cy;
                    b.solution.distortion.Distort(frame.cx, frame.cy, dx, dy);
                    sum += dx + dy;
                }
            }
        }
    }
    // The sum has no other use; without this the compiler could drop the whole loop and the anchor
    // would shrink to nothing.
    benchmark::DoNotOptimize(sum);
    return Seconds() - start;
}

void SelectVsAnchor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Night night = static_cast<Night>(state.range(1));
    const CalibrationSnapshot base = Base();
    const std::vector<NightConsensusCandidate> candidates = MakeNight(base, night, n);
    double select = 0.0;
    double anchor = 0.0;
    double growth = 0.0;
    std::string reason;
    for (auto _ : state) {
        // Runs before the first memory sample, so the anchor's own vectors are already released
        // when the selection's growth is measured.
        anchor = AnchorSeconds(candidates, base);
        platform::ProcessMemory before;
        platform::SampleProcessMemory(&before);
        const double start = Seconds();
        const NightConsensusResult r = SelectNightConsensus(candidates, base, Station(), EventRecalibrationConfig{});
        select = Seconds() - start;
        platform::ProcessMemory after;
        platform::SampleProcessMemory(&after);
        growth = static_cast<double>(after.peak_rss) - static_cast<double>(before.rss);
        reason = r.reason;
    }
    state.SetLabel(std::string(kNightNames[night]) + " " + reason);
    state.counters["x_anchor"] = anchor > 0.0 ? select / anchor : 0.0;
    state.counters["select_ms"] = select * 1e3;
    state.counters["anchor_ms"] = anchor * 1e3;
    // Starting with 8.0 keeps the product in double. At n = 4096 the unit is 134,217,728 bytes.
    state.counters["peak_growth_x8n2"] = growth / (8.0 * n * n);
}

void LiteralVsAnchor(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const CalibrationSnapshot base = Base();
    const std::vector<NightConsensusCandidate> candidates = MakeNight(base, kGroups, n);
    double literal = 0.0;
    double anchor = 0.0;
    for (auto _ : state) {
        anchor = AnchorSeconds(candidates, base);
        DistanceMatrix matrix;
        const double start = Seconds();
        benchmark::DoNotOptimize(
            LiteralSelectNightConsensus(candidates, base, Station(), EventRecalibrationConfig{}, matrix));
        literal = Seconds() - start;
    }
    state.counters["x_anchor"] = anchor > 0.0 ? literal / anchor : 0.0;
    state.counters["literal_ms"] = literal * 1e3;
    state.counters["anchor_ms"] = anchor * 1e3;
}

void Sizes(benchmark::internal::Benchmark* b) {
    std::vector<int> sizes = {64, 512};
    // Read while the benchmarks are registered, before main, so the variable must be set before
    // the program starts.
    if (BenchFullRun("VT_CONSENSUS_BENCH_FULL")) sizes.push_back(4096);
    for (int n : sizes) {
        for (int night = kTight; night <= kGroups; ++night) b->Args({n, night});
    }
}

BENCHMARK(SelectVsAnchor)->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LiteralVsAnchor)
    ->Arg(BenchFullRun("VT_CONSENSUS_BENCH_FULL") ? 256 : 64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
