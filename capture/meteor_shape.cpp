#include "capture/meteor_shape.h"

#include <spdlog/spdlog.h>

#include "records/frame_bundle.h"

#include <algorithm>
#include <cmath>

using Simd::Motion::Detector::Meteor;
using Simd::Motion::Detector::TrajectoryPoint;

ShapeStats TrajectoryShapeStats(const TrajectoryPoint* points, uint64_t n) {
    ShapeStats s;
    s.count = n;
    if (n <= 1 || !points) return s;
    auto x = [&](uint64_t i) { return static_cast<double>(points[i].point.x); };
    auto y = [&](uint64_t i) { return static_cast<double>(points[i].point.y); };
    const double cx = x(n - 1) - x(0);
    const double cy = y(n - 1) - y(0);
    s.displacement = std::hypot(cx, cy);
    for (uint64_t i = 1; i < n; ++i) {
        s.path += std::hypot(x(i) - x(i - 1), y(i) - y(i - 1));
        const double w = (x(i) - x(0)) * cy - (y(i) - y(0)) * cx;
        s.min_lateral = std::min(s.min_lateral, w);
        s.max_lateral = std::max(s.max_lateral, w);
    }
    s.winding = s.path / std::max(1.0, s.displacement);
    return s;
}

double ShapeScale(const Meteor& m) {
    for (const auto& f : m.frames) {
        if (!f || f->image.width == 0 || f->image.height == 0) continue;
        const double w = static_cast<double>(f->image.width);
        const double h = static_cast<double>(f->image.height);
        const double k = std::sqrt(w * w + h * h) / std::sqrt(1920.0 * 1920.0 + 1080.0 * 1080.0);
        return std::clamp(k, 1.0, 4.0);
    }
    return 1.0;
}

bool IsMeteorShapeRejected(const Meteor& m) {
    const uint64_t n = m.trajectory.size();
    if (n < 8) return false;
    const ShapeStats s = TrajectoryShapeStats(m.trajectory.data(), n);
    const double k = ShapeScale(m);
    double lateral = 0.0;
    bool rejected = false;
    if (std::isfinite(s.winding) && s.path >= 60.0 * k && s.winding > 2.5) {
        rejected = true;
    } else if (s.displacement > 0 && std::isfinite(s.displacement)) {
        const bool bothSides = s.count >= 8 && s.displacement >= 100.0 * k &&
                               s.min_lateral <= -8.0 * k * s.displacement && s.max_lateral >= 8.0 * k * s.displacement;
        lateral = std::max(s.max_lateral, -s.min_lateral) / s.displacement;
        const bool farOff =
            s.count >= 8 && s.displacement >= 280.0 * k && lateral > std::max(0.045 * s.displacement, 12.0 * k);
        rejected = bothSides || farOff;
    }
    if (rejected) {
        spdlog::debug(
            "[MERGE] shape reject: ({},{})→({},{}) points={} winding={:.2f} lateral={:.1f}px "
            "displacement={:.1f}px",
            m.beginX, m.beginY, m.endX, m.endY, n, s.winding, lateral, s.displacement);
        return true;
    }
    spdlog::trace(
        "[MERGE] shape pass: ({},{})→({},{}) points={} winding={:.2f} lateral={:.1f}px "
        "displacement={:.1f}px scale={:.2f}",
        m.beginX, m.beginY, m.endX, m.endY, n, s.winding, lateral, s.displacement, k);
    return false;
}
