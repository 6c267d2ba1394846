#include "tests/events/damaged_night.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/support/scene_video.h"

namespace fs = std::filesystem;
using namespace sky_scene;

namespace damaged_night {

namespace {

constexpr int kCellW = kW / kColumns, kCellH = 52;

double DistanceToSegment(double px, double py, const MeteorSpec& m) {
    const double ax = m.x0, ay = m.y0;
    const double vx = std::cos(m.angleDeg * M_PI / 180) * m.Length();
    const double vy = std::sin(m.angleDeg * M_PI / 180) * m.Length();
    const double k = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - (ax + k * vx), py - (ay + k * vy));
}

SkyScene EmptySky() {
    SkyConfig sky;
    sky.width = kW;
    sky.height = kH;
    sky.fps = kFps;
    sky.seed = 11;
    return SkyScene(sky);
}

}  // namespace

SkyScene Night() {
    SkyScene scene = EmptySky();
    for (int i = 0; i < kMeteors; ++i) {
        MeteorSpec m;
        // Scene time starts at 1 s.
        m.start = 1.0 + kFirstMeteor + i * kMeteorEvery;
        m.duration = 0.6;
        m.speed = 250;
        // Cells in a scattered order, so that no meteor seems to go on
        // from where the one before it ended.
        const int cell = i * 7 % kMeteors;
        m.angleDeg = cell % 2 ? 10 : -10;
        m.x0 = (cell % kColumns) * kCellW + 12;
        m.y0 = (cell / kColumns) * kCellH + (cell % 2 ? 13 : kCellH - 13);
        scene.meteors.push_back(m);
    }
    return scene;
}

SkyScene ShortNight() {
    SkyScene scene = EmptySky();
    // Headings all round, so that no one direction decides what is kept.
    const double headings[kMeteors] = {0, 30, 45, 60, 90, -30, -45, -60, 20, -20, 75, -75, 10, -10, 50, -50};
    for (int i = 0; i < kMeteors; ++i) {
        MeteorSpec m;
        m.start = 1.0 + kFirstMeteor + i * kMeteorEvery;
        m.duration = 0.12;
        m.speed = 250;
        m.angleDeg = headings[i];
        const int cell = i * 7 % kMeteors;
        const double half = 0.5 * m.Length();
        m.x0 = (cell % kColumns) * kCellW + kCellW / 2.0 - half * std::cos(m.angleDeg * M_PI / 180);
        m.y0 = (cell / kColumns) * kCellH + kCellH / 2.0 - half * std::sin(m.angleDeg * M_PI / 180);
        scene.meteors.push_back(m);
    }
    return scene;
}

void WriteNight(const fs::path& to, const SkyScene& scene) {
    VideoSettings settings;
    settings.encoder = "libx264";
    settings.bitRate = 2000000;
    WriteSceneVideo(scene, kFrames, to, settings);
}

void WriteNight(const fs::path& to) {
    WriteNight(to, Night());
}

void DamagePackets(const fs::path& from, const fs::path& to, double share, uint32_t seed, Damage how) {
    std::ifstream in(from, std::ios::binary);
    std::vector<uint8_t> ts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> out;
    out.reserve(ts.size());
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pick(0, 1);
    size_t damaged = 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = ts.data() + at;
        ASSERT_EQ(p[0], 0x47) << "not a transport stream";
        size_t payload = 4;
        if (p[3] & 0x20) payload += 1 + p[4];
        const bool hit = pick(rng) < share && (p[3] & 0x10) && payload < 188;
        if (hit) ++damaged;
        if (hit && how == Damage::kFlipped) {
            std::uniform_int_distribution<size_t> where(payload, 187);
            for (int i = 0; i < 8; ++i) p[where(rng)] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (!hit || how == Damage::kFlipped) out.insert(out.end(), p, p + 188);
    }
    ASSERT_GT(damaged, 0u);
    std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

Tally TallyOf(const std::vector<MeteorPtr>& events, const SkyScene& scene) {
    Tally tally;
    std::vector<bool> found(scene.meteors.size(), false);
    for (const MeteorPtr& m : events) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  (%d,%d)-(%d,%d) %.2f s", m->beginX, m->beginY, m->endX, m->endY,
                      m->duration);
        tally.rows += line;
        size_t which = scene.meteors.size();
        for (size_t i = 0; i < scene.meteors.size() && which == scene.meteors.size(); ++i) {
            const MeteorSpec& spec = scene.meteors[i];
            const double near = 10;
            if (DistanceToSegment(m->beginX, m->beginY, spec) < near &&
                DistanceToSegment(m->endX, m->endY, spec) < near)
                which = i;
        }
        if (which == scene.meteors.size()) {
            ++tally.false_events;
        } else if (found[which]) {
            ++tally.repeats;
        } else {
            found[which] = true;
            ++tally.meteors;
        }
    }
    return tally;
}

}  // namespace damaged_night
