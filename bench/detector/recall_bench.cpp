// Recall and false positives of the whole detector on a seeded synthetic set:
// meteors of varied brightness, speed, angle and length, and scenes of things
// that are not meteors (insects, aircraft, satellites, flashes, hot pixels,
// drifting clouds). Prints recall by brightness band and false positives per
// simulated hour; the time per frame is reported against a memcpy of the
// same frame measured in the same run.
//
// VT_RECALL_SCENES sets the number of meteor scenes and of distractor scenes
// (200 each by default).

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "records/meteor.h"
#include "tests/capture/detector/scene_run.h"

namespace {

using namespace sky_scene;
using Clock = std::chrono::steady_clock;

// Measures how many synthetic meteors the detector finds and how often it reports one where none
// was drawn. BM_RecallSet first runs scenes that each hold one RandomMeteor and sorts the
// detections with Matches, then runs scenes that each hold one kind of distractor, where every
// detection is a false positive. Both loops draw from one seeded generator, so the order and
// number of draws decide every later scene. Changing the scene count therefore also changes the
// distractors, and figures compare only between runs with the same count.
constexpr int kMeteorFrames = 45;       // 1.8 s at 25 fps
constexpr int kDistractorFrames = 100;  // 4 s: longer than the 2 s hold
constexpr int kBands = 5;
// Band b reaches from edge b to edge b + 1, hence one edge more than bands.
constexpr std::array<double, kBands + 1> kBandEdges{8, 16, 30, 60, 120, 240};  // peak gray levels above the sky
// The order must follow the case numbers in AddDistractor, because the same index selects the
// kind, its hit counter and its printed name.
const char* const kKinds[] = {"insect", "aircraft", "satellite", "flash", "hot_pixel", "cloud"};

int SceneCount() {
    const char* v = std::getenv("VT_RECALL_SCENES");
    const int n = v ? std::atoi(v) : 200;
    // atoi gives 0 for text that is not a number, so such values, like zero and negative ones,
    // fall back to 200. At least one scene therefore runs, and the rates never divide by zero
    // simulated time.
    return n > 0 ? n : 200;
}

// Only the seed differs from the defaults, so all scenes share one frame size and rate.
SkyConfig Sky(uint32_t seed) {
    SkyConfig c;
    c.seed = seed;
    return c;
}

// A meteor that stays inside the frame and above the bottom margin.
MeteorSpec RandomMeteor(std::mt19937& rng, const SkyConfig& c, int band) {
    std::uniform_real_distribution<double> peak(kBandEdges[band], kBandEdges[band + 1]), speed(150, 600), angle(0, 360),
        length(30, 180), u(0, 1);
    MeteorSpec m;
    m.peak = peak(rng);
    m.speed = speed(rng);
    m.angleDeg = angle(rng);
    const double len = length(rng);
    // The floor lengthens short, fast flights: 30 pixels at 600 per second would last 0.05 s, so
    // the meteor flies 0.12 s and covers 72 pixels instead.
    m.duration = std::max(len / m.speed, 0.12);
    const double dx = std::cos(m.angleDeg * M_PI / 180) * m.speed * m.duration;
    const double dy = std::sin(m.angleDeg * M_PI / 180) * m.speed * m.duration;
    const double margin = 12, bottom = c.height * 0.8;
    // Shifts the range of start points by the travel, so that the end stays inside too. With dx =
    // -100 the start is at least 112 and the end at least 12; a positive dx lowers the upper limit
    // in the same way.
    const double xLo = margin + std::max(0.0, -dx), xHi = c.width - margin - std::max(0.0, dx);
    const double yLo = margin + std::max(0.0, -dy), yHi = bottom - margin - std::max(0.0, dy);
    // If the flight leaves no room, the range collapses to its lower limit instead of turning
    // negative.
    m.x0 = xLo + u(rng) * std::max(xHi - xLo, 0.0);
    m.y0 = yLo + u(rng) * std::max(yHi - yLo, 0.0);
    m.start = 1.3 + u(rng) * 0.2;
    return m;
}

void AddDistractor(std::mt19937& rng, SkyScene& s, int kind) {
    std::uniform_real_distribution<double> u(0, 1);
    const auto& c = s.Config();
    // Drawn for every kind, including those that ignore the position, so these two draws are part
    // of the fixed random sequence.
    const double x = 40 + u(rng) * (c.width - 80), y = 30 + u(rng) * (c.height * 0.8 - 60);
    switch (kind) {
        case 0: {
            InsectSpec in;
            in.start = 1.1;
            in.x0 = x;
            in.y0 = y;
            in.angleDeg = u(rng) * 360;
            in.speed = 25 + u(rng) * 50;
            // The sign is drawn apart from the size, so the turn rate is 30 to 120 degrees per
            // second either way and never close to straight flight.
            in.turnDegPerS = (u(rng) < 0.5 ? -1 : 1) * (30 + u(rng) * 90);
            in.wobble = 3 + u(rng) * 8;
            in.wobbleHz = 1 + u(rng) * 2;
            in.brightness = 60 + u(rng) * 100;
            s.insects.push_back(in);
            break;
        }
        case 1: {
            AircraftSpec a;
            a.start = 1.1;
            a.duration = 3.9;
            a.angleDeg = u(rng) * 360;
            a.speed = 25 + u(rng) * 60;
            // Starts two seconds of travel before the point at half the width and 0.4 of the
            // height. With the start at 1.1 s, the path crosses that point at 3.1 s, inside the 4
            // s scene, whatever the angle. The satellite below is placed the same way.
            a.x0 = c.width / 2.0 - std::cos(a.angleDeg * M_PI / 180) * a.speed * 2;
            a.y0 = c.height * 0.4 - std::sin(a.angleDeg * M_PI / 180) * a.speed * 2;
            a.brightness = 80 + u(rng) * 120;
            s.aircraft.push_back(a);
            break;
        }
        case 2: {
            SatelliteSpec sat;
            sat.start = 1.1;
            sat.duration = 3.9;
            sat.angleDeg = u(rng) * 360;
            sat.speed = 10 + u(rng) * 60;
            sat.x0 = c.width / 2.0 - std::cos(sat.angleDeg * M_PI / 180) * sat.speed * 2;
            sat.y0 = c.height * 0.4 - std::sin(sat.angleDeg * M_PI / 180) * sat.speed * 2;
            sat.brightness = 40 + u(rng) * 120;
            s.satellites.push_back(sat);
            break;
        }
        case 3:
            // A braced list is evaluated from left to right, so the three draws keep their order
            // with every compiler.
            s.flashes.push_back({1.3 + u(rng) * 2, 0.04 + u(rng) * 0.12, 30 + u(rng) * 120});
            break;
        case 4:
            for (int i = 0; i < 3; ++i)
                s.hotPixels.push_back(
                    {static_cast<int>(x + i * 20) % c.width, static_cast<int>(y), 120 + u(rng) * 135, 1 + u(rng) * 8});
            break;
        default:
            // Takes kind 5. The fourth value is centred on zero and lies between -2 and 2, so it
            // can have either sign.
            s.clouds.push_back({x - 60, y, 3 + u(rng) * 10, (u(rng) - 0.5) * 4, 30 + u(rng) * 50, 15 + u(rng) * 40});
            break;
    }
}

// Found when a meteor's time span overlaps the flight and its end lies near
// the flight's path.
bool Matches(const Simd::Motion::Detector::Meteor& got, const MeteorSpec& m) {
    // Both times must count from the same zero as the scene's clock. The 0.1 s of slack on either
    // side accepts a detection that begins or ends slightly off the drawn flight.
    const double t0 = got.eventTime, t1 = got.eventTime + got.duration;
    if (t1 < m.start - 0.1 || t0 > m.start + m.duration + 0.1) return false;
    const double ax = m.x0, ay = m.y0;
    const double bx = m.x0 + std::cos(m.angleDeg * M_PI / 180) * m.Length();
    const double by = m.y0 + std::sin(m.angleDeg * M_PI / 180) * m.Length();
    const double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
    const double px = got.endX, py = got.endY;
    // Projects the reported end onto the flight and clamps it to the segment, so an overshoot is
    // measured from the tip. For a flight from (0, 0) to (100, 0) and an end at (110, 10), k is 1
    // and the distance about 14.1, a match. A flight of no length is treated as a point.
    const double k = len2 > 0 ? std::clamp(((px - ax) * vx + (py - ay) * vy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(px - (ax + k * vx), py - (ay + k * vy)) < 25;
}

double MemcpyNanos(size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    const int reps = 200;
    const auto start = Clock::now();
    for (int i = 0; i < reps; ++i) {
        std::memcpy(b.data(), a.data(), a.size());
        // These two calls keep the compiler from removing copies whose result nobody reads.
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / reps;
}

void BM_RecallSet(benchmark::State& state) {
    const int n = SceneCount();
    const DetectorOptions options = scene_run::SceneOptions();
    for (auto _ : state) {
        // Seeded inside the loop, so each iteration would see the same set.
        std::mt19937 rng(20261213);
        std::array<int, kBands> found{}, total{};
        int meteorScenesExtra = 0;
        std::array<int, 6> distractorHits{};
        double simulated = 0.0, detectNanos = 0.0;
        uint64_t frames = 0;
        for (int i = 0; i < n; ++i) {
            // Seeds from 1000 here and from 5000 below keep the two sets of skies apart for up to
            // 4000 scenes each.
            SkyScene scene(Sky(1000 + static_cast<uint32_t>(i)));
            const int band = i % kBands;
            const MeteorSpec m = RandomMeteor(rng, scene.Config(), band);
            scene.meteors.push_back(m);
            const auto start = Clock::now();
            const auto r = scene_run::Run(scene, kMeteorFrames, options, false);
            detectNanos += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            frames += kMeteorFrames;
            simulated += kMeteorFrames / scene.Config().fps;
            ++total[band];
            int matched = 0;
            for (const auto& got : r.meteors) matched += Matches(*got, m) ? 1 : 0;
            // Several detections of one meteor count as one find and none of them as false. With
            // three detections of which two match, the band gains one and the extras gain one.
            if (matched > 0) ++found[band];
            meteorScenesExtra += static_cast<int>(r.meteors.size()) - matched;
        }
        for (int i = 0; i < n; ++i) {
            SkyScene scene(Sky(5000 + static_cast<uint32_t>(i)));
            const int kind = i % 6;
            AddDistractor(rng, scene, kind);
            const auto start = Clock::now();
            const auto r = scene_run::Run(scene, kDistractorFrames, options, false);
            detectNanos += std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            frames += kDistractorFrames;
            simulated += kDistractorFrames / scene.Config().fps;
            distractorHits[kind] += static_cast<int>(r.meteors.size());
        }
        int falsePositives = meteorScenesExtra;
        for (int h : distractorHits) falsePositives += h;
        // By default 200 * 1.8 s + 200 * 4 s = 1160 s are simulated, so a single false positive
        // already shows as about 3.1 per hour.
        const double hours = simulated / 3600.0;
        const SkyConfig c = Sky(0);
        const double frameNanos = detectNanos / static_cast<double>(frames);

        std::printf("\nrecall by brightness band (peak gray levels above the sky), %d meteor scenes:\n", n);
        int allFound = 0, all = 0;
        for (int b = 0; b < kBands; ++b) {
            std::printf("  %3.0f-%3.0f: %3d / %3d = %5.1f%%\n", kBandEdges[b], kBandEdges[b + 1], found[b], total[b],
                        total[b] ? 100.0 * found[b] / total[b] : 0.0);
            allFound += found[b];
            all += total[b];
        }
        std::printf("  all    : %3d / %3d = %5.1f%%\n", allFound, all, all ? 100.0 * allFound / all : 0.0);
        std::printf("false positives over %.1f simulated minutes: %d (%.1f per hour)\n", simulated / 60, falsePositives,
                    falsePositives / hours);
        std::printf("  extra meteors in meteor scenes: %d\n", meteorScenesExtra);
        for (int k = 0; k < 6; ++k) std::printf("  %-10s: %d\n", kKinds[k], distractorHits[k]);
        std::printf("time per frame (%dx%d, scene rendering included) = %.1f x memcpy of the frame\n", c.width,
                    c.height, frameNanos / MemcpyNanos(static_cast<size_t>(c.width) * c.height));

        state.counters["recall"] = all ? static_cast<double>(allFound) / all : 0.0;
        state.counters["fp_per_hour"] = falsePositives / hours;
    }
}

BENCHMARK(BM_RecallSet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
