/*
 * Draws random meteor records and stores them in bulk. FillSkyEvents seeds one generator and
 * passes it, with evenly spaced times, to MakeSkyEvent, which picks a shower or an isolated track
 * and places its end through Offset. All draws share that generator, so adding, dropping or
 * reordering one changes the events after it.
 */
#include "tests/support/sky_events.h"

#include <cmath>

#include "store/database.h"
#include "store/schema.h"

const SkyShower kSkyShowers[4] = {
    {7, "PER", 48.0, 58.0}, {4, "GEM", 112.0, 33.0}, {10, "QUA", 230.0, 49.0}, {8, "ORI", 95.0, 16.0}};

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;

// The point `distance` from (ra, dec) towards position angle `angle`.
void Offset(double ra, double dec, double distance, double angle, double& out_ra, double& out_dec) {
    // c points at the start, n north and e east of it, all unit length and at right angles, so
    // angle 0 moves north and pi/2 east along a great circle.
    const double c[3] = {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
    const double n[3] = {-std::sin(dec) * std::cos(ra), -std::sin(dec) * std::sin(ra), std::cos(dec)};
    const double e[3] = {-std::sin(ra), std::cos(ra), 0};
    double p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = std::cos(distance) * c[i] + std::sin(distance) * (std::cos(angle) * n[i] + std::sin(angle) * e[i]);
    out_ra = std::atan2(p[1], p[0]);
    if (out_ra < 0) out_ra += 2 * kPi;
    // Rounding can push p[2] just past 1, where asin would return NaN.
    out_dec = std::asin(std::fmax(-1.0, std::fmin(1.0, p[2])));
}

}  // namespace

Simd::Motion::Detector::Meteor MakeSkyEvent(std::mt19937& rng, double event_time) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Simd::Motion::Detector::Meteor m;
    m.eventTime = event_time;
    m.camid = 1;
    m.duration = 0.6;
    m.magnitude = -1.0;
    const double kind = unit(rng);
    const double length = (2 + 12 * unit(rng)) * kDeg;
    if (kind < 0.5) {
        const SkyShower& s = kSkyShowers[rng() % 4];
        const double angle = 2 * kPi * unit(rng);
        // Both ends use the same angle from the radiant, so the track lies on a great circle
        // through it: start 30 and length 8 degrees end 38 degrees away.
        const double start = (10 + 40 * unit(rng)) * kDeg;
        Offset(s.ra_deg * kDeg, s.dec_deg * kDeg, start, angle, m.beginRa, m.beginDec);
        Offset(s.ra_deg * kDeg, s.dec_deg * kDeg, start + length, angle, m.endRa, m.endDec);
        m.showerState = 1;
        m.showerIauNo = s.iau;
        m.showerCode = s.code;
        m.showerRadiantRa = s.ra_deg * kDeg;
        m.showerRadiantDec = s.dec_deg * kDeg;
        m.showerRadiantSep = 1.0;
    } else {
        m.beginRa = 2 * kPi * unit(rng);
        // The arcsine spreads points evenly by area; uniform declinations would crowd the poles. A
        // draw of 0.75 gives 30 degrees.
        m.beginDec = std::asin(2 * unit(rng) - 1);
        Offset(m.beginRa, m.beginDec, length, 2 * kPi * unit(rng), m.endRa, m.endDec);
        if (kind < 0.83) {
            m.showerState = 0;
            m.showerIauNo = -1;
            m.showerCode = "SPO";
        } else if (kind < 0.92) {
            m.showerState = -1;
        } else {
            m.showerState = 1;  // associated, but the code was lost
            m.showerIauNo = 99;
        }
    }
    return m;
}

void FillSkyEvents(DataBase& db, double from, double to, int64_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    db.Storage().Transaction([&] {
        for (int64_t i = 0; i < count; ++i) {
            // Mid-slot times: four events over 0 to 100 fall at 12.5, 37.5, 62.5 and 87.5.
            const double t = from + (static_cast<double>(i) + 0.5) * (to - from) / static_cast<double>(count);
            db.Storage().Insert(MeteorTable(), MakeSkyEvent(rng, t));
        }
        return true;
    });
}
