/*
 * Renders a list of moving and flickering things into gray frames. The constructor paints sky and
 * stars once into a float buffer; Render copies it, blends the clouds in, adds the lights on top,
 * then applies flash gain and noise and rounds to bytes last. A frame depends only on its number,
 * the configuration, the background and the lists, so frames can be rendered in any order.
 */
#include "tests/support/sky_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace sky_scene {

namespace {

constexpr double kPi = 3.14159265358979323846;

double Rad(double deg) {
    return deg * kPi / 180.0;
}

// Hashes two numbers with wrapping unsigned arithmetic, so that neighbouring frames or pixels get
// unlike but repeatable values.
uint32_t Mix(uint32_t a, uint32_t b) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

}  // namespace

MeteorSpec FakeCameraMeteor() {
    MeteorSpec meteor;
    meteor.start = 1.8;
    meteor.duration = 0.6;
    meteor.x0 = 60;
    meteor.y0 = 60;
    meteor.angleDeg = 25;
    meteor.speed = 300;
    return meteor;
}

// Works back from the crossing point. With start 2, duration 0.5 and an aircraft started at 0
// doing 12 px/s along angle 0, the crossing is at age 2.25 s, 27 px along the track plus aheadPx.
// At 600 px/s the meteor then begins 150 px before that point.
MeteorSpec MeteorCrossing(const AircraftSpec& a, double start, double aheadPx, double angleDeg, double speed,
                          double duration) {
    MeteorSpec m;
    m.start = start;
    m.speed = speed;
    m.duration = duration;
    m.angleDeg = angleDeg;
    const double half = speed * duration / 2;
    const double s = start + duration / 2 - a.start;
    const double ax = std::cos(Rad(a.angleDeg)), ay = std::sin(Rad(a.angleDeg));
    const double cx = a.x0 + ax * (a.speed * s + aheadPx), cy = a.y0 + ay * (a.speed * s + aheadPx);
    m.x0 = cx - std::cos(Rad(angleDeg)) * half;
    m.y0 = cy - std::sin(Rad(angleDeg)) * half;
    return m;
}

void InsectAt(const InsectSpec& in, double t, double& x, double& y) {
    // Integrate the turning heading in closed form, then add the wobble.
    const double s = t - in.start;
    const double h0 = Rad(in.angleDeg), w = Rad(in.turnDegPerS);
    // The closed form divides by the turn rate, so a nearly straight flight needs its own formula.
    if (std::abs(w) < 1e-9) {
        x = in.x0 + in.speed * s * std::cos(h0);
        y = in.y0 + in.speed * s * std::sin(h0);
    } else {
        x = in.x0 + in.speed / w * (std::sin(h0 + w * s) - std::sin(h0));
        y = in.y0 - in.speed / w * (std::cos(h0 + w * s) - std::cos(h0));
    }
    const double hx = std::cos(h0 + w * s), hy = std::sin(h0 + w * s);
    // The shift is at right angles to the current heading and zero at the start, so the path
    // begins at x0, y0. With 6 px at 2 Hz it first peaks after 0.125 s.
    const double side = in.wobble * std::sin(2 * kPi * in.wobbleHz * s);
    x -= hy * side;
    y += hx * side;
}

SkyScene::SkyScene(const SkyConfig& c) : config(c), base(static_cast<size_t>(c.width) * c.height, float(c.skyLevel)) {
    std::mt19937 rng(c.seed);
    std::uniform_real_distribution<double> px(3, c.width - 4), py(3, c.height - 4), mag(30, 160);
    // Splat clips against config, so config and the full-size base must both be set before the
    // stars are drawn.
    for (int i = 0; i < c.stars; ++i) Splat(base, px(rng), py(rng), mag(rng), 0.8);
}

bool SkyScene::SetBackground(const Image& sky) {
    if (!sky.data || sky.format != ImageFormatGray8 || sky.width != static_cast<uint64_t>(config.width) ||
        sky.height != static_cast<uint64_t>(config.height))
        return false;
    // Overwrites the constructor's stars too. Clouds still blend towards config.skyLevel, not
    // towards the brightness of this picture.
    for (int y = 0; y < config.height; ++y) {
        const uint8_t* row = sky.Row(static_cast<uint64_t>(y));
        for (int x = 0; x < config.width; ++x) base[static_cast<size_t>(y) * config.width + x] = row[x];
    }
    return true;
}

// Adds a Gaussian whose sigma is `radius` and whose height, not total, is `value`. The window
// follows the rounded centre but the weights use the exact one, so motion below a pixel shows.
// Centres outside the frame are fine, as the loops clip.
void SkyScene::Splat(std::vector<float>& acc, double x, double y, double value, double radius) const {
    const int r = static_cast<int>(std::ceil(2 * radius));
    const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
    const double inv = 1.0 / (2 * radius * radius);
    for (int yy = std::max(cy - r, 0); yy <= std::min(cy + r, config.height - 1); ++yy)
        for (int xx = std::max(cx - r, 0); xx <= std::min(cx + r, config.width - 1); ++xx) {
            const double d2 = (xx - x) * (xx - x) + (yy - y) * (yy - y);
            acc[static_cast<size_t>(yy) * config.width + xx] += static_cast<float>(value * std::exp(-d2 * inv));
        }
}

// A streak drawn as overlapping soft dots, so that its brightness per pixel
// does not depend on its length.
void SkyScene::Segment(std::vector<float>& acc, double x0, double y0, double x1, double y1, double value) const {
    const double len = std::hypot(x1 - x0, y1 - y0);
    // Dots sit at most 0.7 px apart: 12 px takes 18 steps and 19 dots. At least one step keeps a
    // zero-length streak from dividing by zero.
    const int steps = std::max(1, static_cast<int>(std::ceil(len / 0.7)));
    for (int i = 0; i <= steps; ++i) {
        const double u = static_cast<double>(i) / steps;
        Splat(acc, x0 + u * (x1 - x0), y0 + u * (y1 - y0), value * 0.55, 0.9);
    }
}

Image SkyScene::Render(int frame) const {
    Image img(static_cast<uint64_t>(config.width), static_cast<uint64_t>(config.height), ImageFormatGray8);
    Render(frame, img);
    return img;
}

// `out` must already be Gray8 and of the scene's size; all its pixels are overwritten, so one
// image can serve many frames.
void SkyScene::Render(int frame, Image& out) const {
    const double t = Time(frame);
    const double dt = 1.0 / config.fps;
    std::vector<float> acc = base;

    for (const auto& cl : clouds) {
        // x0, y0 is the cloud's place at scene time 1.0, which is frame 0.
        const double cx = cl.x0 + cl.vx * (t - 1.0), cy = cl.y0 + cl.vy * (t - 1.0);
        const double inv = 1.0 / (2 * cl.radius * cl.radius / 4);
        for (int y = 0; y < config.height; ++y)
            for (int x = 0; x < config.width; ++x) {
                const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 > 9 * cl.radius * cl.radius) continue;
                // At the centre w is 1: with sky 20 and level 30, a star pixel of 120 becomes 64
                // and plain sky 44, so the contrast drops from 100 to 20.
                const double w = std::exp(-d2 * inv);
                float& v = acc[static_cast<size_t>(y) * config.width + x];
                // Cloud light replaces part of what lies behind it.
                v = static_cast<float>(v * (1 - 0.8 * w) + (config.skyLevel + cl.level) * w * 0.8);
            }
    }
    for (const auto& m : meteors) {
        // The streak left on this frame: head positions over the exposure.
        const double a = std::max(t - dt, m.start), b = std::min(t, m.start + m.duration);
        if (b <= a) continue;
        // Any overlap with the gap drops the whole frame's streak, even the part outside it. The
        // default 0, 0 means no gap.
        if (m.gapTo > m.gapFrom && a - m.start < m.gapTo && b - m.start > m.gapFrom) continue;
        const double dx = std::cos(Rad(m.angleDeg)), dy = std::sin(Rad(m.angleDeg));
        const double mid = (0.5 * (a + b) - m.start) / m.duration;
        // The floor keeps both ends of the flight visible: a peak of 180 starts at 27, reaches 90
        // a sixth of the way in and 180 half way.
        const double value = m.peak * std::max(0.15, std::sin(kPi * std::clamp(mid, 0.0, 1.0)));
        Segment(acc, m.x0 + dx * m.speed * (a - m.start), m.y0 + dy * m.speed * (a - m.start),
                m.x0 + dx * m.speed * (b - m.start), m.y0 + dy * m.speed * (b - m.start), value);
    }
    for (const auto& in : insects) {
        // Insects, aircraft and satellites are drawn where they are at t, without the exposure
        // smear meteors get.
        if (t < in.start || t > in.start + in.duration) continue;
        double x, y;
        InsectAt(in, t, x, y);
        Splat(acc, x, y, in.brightness, in.radius);
    }
    for (const auto& p : aircraft) {
        if (t < p.start || t > p.start + p.duration) continue;
        const double s = t - p.start;
        const double dx = std::cos(Rad(p.angleDeg)), dy = std::sin(Rad(p.angleDeg));
        const double x = p.x0 + dx * p.speed * s, y = p.y0 + dy * p.speed * s;
        // Two steady navigation lights and a beacon that flashes briefly.
        Splat(acc, x - dy * 3, y + dx * 3, p.brightness * 0.6, 1.0);
        Splat(acc, x + dy * 3, y - dx * 3, p.brightness * 0.6, 1.0);
        // Lit for the first fifth of each blink period, about 5 frames in 25 at 1 Hz and 25 fps.
        if (std::fmod(s * p.blinkHz, 1.0) < 0.2) Splat(acc, x + dx * 4, y + dy * 4, p.brightness, 1.3);
    }
    for (const auto& sat : satellites) {
        if (t < sat.start || t > sat.start + sat.duration) continue;
        const double s = t - sat.start;
        Splat(acc, sat.x0 + std::cos(Rad(sat.angleDeg)) * sat.speed * s,
              sat.y0 + std::sin(Rad(sat.angleDeg)) * sat.speed * s, sat.brightness, 0.9);
    }
    for (const auto& hp : hotPixels) {
        // Time is cut into slots of half a flicker period, 1/6 s at 3 Hz, and a hash bit decides
        // each slot. The pixel can therefore stay on or off for several slots, and its position
        // gives it a pattern of its own.
        const bool on = (Mix(static_cast<uint32_t>(std::floor(t * hp.flickerHz * 2)), hp.x * 7919 + hp.y) & 1) != 0;
        if (on && hp.x >= 0 && hp.y >= 0 && hp.x < config.width && hp.y < config.height)
            acc[static_cast<size_t>(hp.y) * config.width + hp.x] += static_cast<float>(hp.brightness);
    }
    float gain = 0.0f;
    for (const auto& f : flashes)
        if (t >= f.start && t < f.start + f.duration) gain += static_cast<float>(f.gain);

    // Seeding from the frame number keeps the noise independent of which frames were rendered
    // before.
    uint32_t state = Mix(config.seed, static_cast<uint32_t>(frame) + 1);
    const int span = 2 * config.noise + 1;
    for (int y = 0; y < config.height; ++y) {
        uint8_t* row = out.Row(static_cast<uint64_t>(y));
        const float* a = acc.data() + static_cast<size_t>(y) * config.width;
        for (int x = 0; x < config.width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of such a generator repeat quickly. Noise 3
            // gives a span of 7 and values -3 to 3.
            const int noise = static_cast<int>((state >> 24) % static_cast<uint32_t>(span)) - config.noise;
            // A flash both scales and lifts: gain 90 turns sky 20 into about 117 before noise.
            const float v = a[x] * (1.0f + gain / 255.0f) + gain + static_cast<float>(noise);
            row[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v)), 0, 255));
        }
    }
}

}  // namespace sky_scene
