/*
 * Turns meteor tracks into polylines for an all-sky map, with each track's backward extension
 * towards its shower radiant and one circle per shower. Positions become unit vectors, arcs are
 * sampled in the plane of two perpendicular vectors, and the samples pass through SeamSplitter,
 * which projects them and cuts at the map's edge. BuildRadiantTracks makes one pass over the rows,
 * gathering tracks, times and the best row per shower, and then builds the radiant marks from
 * those rows. Angles are in radians except for the site's degree fields.
 */
#include "ui/pages/statistics/radiant_tracks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "astro/time_coords.h"

namespace {

constexpr double kPi = astro::kPi;
constexpr double kTwoPi = astro::kTwoPi;
constexpr double kDegree = 0.017453292519943295;
// In radians. Below this, the direction between two points is mostly rounding noise.
constexpr double kMinArc = 1e-7;

// Right ascension grows to the left: 0 maps to 0, pi/2 to -pi/2 and 3 pi/2 to pi/2. The map's edge
// lies at pi.
double MapLongitude(double ra) {
    // The usual case without the division: ra in [0, 2 pi].
    if (ra >= 0 && ra <= kTwoPi) return ra <= kPi ? -ra : kTwoPi - ra;
    // fmod keeps the sign of its first argument, hence the correction. For 5 pi/2 it gives -3
    // pi/2, then pi/2, and the result is -pi/2, the same as for pi/2.
    double w = std::fmod(kPi - ra, kTwoPi);
    if (w < 0) w += kTwoPi;
    return w - kPi;
}

void UnitVector(double ra, double dec, double v[3]) {
    v[0] = std::cos(dec) * std::cos(ra);
    v[1] = std::cos(dec) * std::sin(ra);
    v[2] = std::sin(dec);
}

double Dot(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A zero vector stays zero instead of becoming NaN.
void Normalise(double v[3]) {
    const double n = std::sqrt(Dot(v, v));
    if (n > 0) {
        v[0] /= n;
        v[1] /= n;
        v[2] /= n;
    }
}

// Cuts a sampled curve where it crosses the map's edge so no segment spans
// the whole map.
class SeamSplitter {
public:
    explicit SeamSplitter(size_t samples) { lines_.back().reserve(samples); }
    void Add(double ra, double dec) { Add(ra, dec, std::cos(dec)); }
    // `cos_dec`: the cosine of `dec`, when the caller has it already.
    void Add(double ra, double dec, double cos_dec) {
        const double lambda = MapLongitude(ra);
        // Samples lie close together, so a jump of more than half the map means the curve went
        // over the edge.
        if (started_ && std::fabs(lambda - lambda_prev_) > kPi) {
            // Unwraps the new longitude to continue past the edge: from -3.1 to 3.1 it becomes
            // about -3.183. The edge at -3.142 is then halfway, and so is the declination of the
            // crossing.
            const double continued = lambda > lambda_prev_ ? lambda - kTwoPi : lambda + kTwoPi;
            const double edge = lambda_prev_ < 0 ? -kPi : kPi;
            const double dec_cross = dec_prev_ + (edge - lambda_prev_) / (continued - lambda_prev_) * (dec - dec_prev_);
            // The crossing is added twice, ending one piece at this edge and starting the next at
            // the opposite one, so both reach the outline.
            lines_.back().push_back({edge * std::cos(dec_cross), dec_cross});
            lines_.emplace_back();
            lines_.back().push_back({-edge * std::cos(dec_cross), dec_cross});
        }
        lines_.back().push_back({lambda * cos_dec, dec});
        lambda_prev_ = lambda;
        dec_prev_ = dec;
        started_ = true;
    }
    SkyPolylineList Finish() {
        // A line needs two points, so a curve of one sample yields an empty list. The pieces are
        // moved out: call this once, after the last Add.
        std::erase_if(lines_, [](const SkyPolyline& p) { return p.size() < 2; });
        return std::move(lines_);
    }

private:
    // Starts with one empty line so that `back()` is valid from the first Add.
    SkyPolylineList lines_{SkyPolyline{}};
    double lambda_prev_ = 0;
    double dec_prev_ = 0;
    bool started_ = false;
};

struct ShowerEntry {
    // Stays null when no row of the shower gave a finite altitude.
    const MeteorTrackRow* representative = nullptr;
    double altitude = -std::numeric_limits<double>::infinity();
};

bool Rejected(const MeteorTrackRow& r) {
    if (!std::isfinite(r.eventTime) || r.eventTime <= 0) return true;
    // Four exact zeros count as no position, although each zero alone is within range.
    if (r.beginRa == 0 && r.beginDec == 0 && r.endRa == 0 && r.endDec == 0) return true;
    return !IsValidSkyPosition(r.beginRa, r.beginDec) || !IsValidSkyPosition(r.endRa, r.endDec);
}

int32_t NormalisedState(const MeteorTrackRow& r) {
    // A shower state without a code is treated like an unknown state, -1.
    if (r.showerState == 1 && !r.showerCode.empty()) return 1;
    if (r.showerState == 0) return 0;
    return -1;
}

}  // namespace

bool IsValidSkyPosition(double ra, double dec) {
    return std::isfinite(ra) && std::isfinite(dec) && ra >= 0 && ra <= kTwoPi && dec >= -kPi / 2 && dec <= kPi / 2;
}

SkyMapPoint ProjectSkyMap(double ra, double dec) {
    // Sinusoidal projection: the width shrinks with the cosine of the declination, so ra pi/2 at
    // dec pi/3 lands at x = -pi/4.
    return {MapLongitude(ra) * std::cos(dec), dec};
}

double UnitVectorToRaDec(const double v[3], double& ra, double& dec) {
    double u[3] = {v[0], v[1], v[2]};
    Normalise(u);
    ra = std::atan2(u[1], u[0]);
    if (ra < 0) ra += kTwoPi;
    // Rounding can push the component just past 1, where asin would return NaN.
    dec = std::asin(std::clamp(u[2], -1.0, 1.0));
    return dec;
}

// `a` and `t` must be perpendicular unit vectors; the arc starts at `a` and heads towards `t`.
SkyPolylineList GreatCircleArcPolylines(const double a[3], const double t[3], double angle) {
    // At most one degree per step: 2.5 degrees give 3 steps and 4 samples. The minimum of 1 avoids
    // dividing by zero for an empty arc.
    const int steps = std::max(1, static_cast<int>(std::ceil(angle / kDegree)));
    SeamSplitter seam(static_cast<size_t>(steps) + 1);
    // The sample angles by rotation: one sine and cosine per arc, not per sample.
    const double step = angle / steps;
    const double cs = std::cos(step), ss = std::sin(step);
    double c = 1, s = 0;
    for (int i = 0; i <= steps; ++i) {
        if (i == steps) {
            c = std::cos(angle);  // the end exactly where it belongs
            s = std::sin(angle);
        }
        double p[3] = {c * a[0] + s * t[0], c * a[1] + s * t[1], c * a[2] + s * t[2]};
        Normalise(p);
        double ra = std::atan2(p[1], p[0]);
        if (ra < 0) ra += kTwoPi;
        const double dec = std::asin(std::clamp(p[2], -1.0, 1.0));
        // For a unit vector the length of its x-y part is the cosine of the declination, which
        // saves a call.
        seam.Add(ra, dec, std::sqrt(p[0] * p[0] + p[1] * p[1]));
        // Angle addition formulas. `s` still needs the old `c`, so the new one waits in `next_c`.
        const double next_c = c * cs - s * ss;
        s = s * cs + c * ss;
        c = next_c;
    }
    return seam.Finish();
}

SkyPolylineList SmallCirclePolylines(double ra, double dec, double radius) {
    const double sd = std::sin(dec), cd = std::cos(dec), sa = std::sin(ra), ca = std::cos(ra);
    const double centre[3] = {cd * ca, cd * sa, sd};
    // `north` and `east` span the tangent plane at the centre. Built from the angles, they stay
    // defined at the poles.
    const double north[3] = {-sd * ca, -sd * sa, cd};
    const double east[3] = {-sa, ca, 0};
    const double cr = std::cos(radius), sr = std::sin(radius);
    SeamSplitter seam(181);
    // Steps of 2 degrees; sample 180 is at 360 degrees and closes the circle.
    for (int k = 0; k <= 180; ++k) {
        const double theta = 2 * k * kDegree;
        const double cn = std::cos(theta), se = std::sin(theta);
        double p[3];
        for (int i = 0; i < 3; ++i) p[i] = cr * centre[i] + sr * (cn * north[i] + se * east[i]);
        double pra, pdec;
        UnitVectorToRaDec(p, pra, pdec);
        seam.Add(pra, pdec);
    }
    return seam.Finish();
}

RadiantTrackSet BuildRadiantTracks(const std::vector<MeteorTrackRow>& rows, const RadiantSiteParams& site) {
    RadiantTrackSet set;
    set.tracks.reserve(rows.size());
    // Keyed by number and code together, so a number with two codes gives two marks; the map's
    // order fixes the order of the radiants.
    std::map<std::pair<int32_t, std::string>, ShowerEntry> showers;
    const double lat = site.latitudeDeg * kPi / 180;
    const double lon = site.longitudeDeg * kPi / 180;
    for (const MeteorTrackRow& row : rows) {
        if (Rejected(row)) {
            ++set.skipped;
            continue;
        }
        double b[3], e[3];
        UnitVector(row.beginRa, row.beginDec, b);
        UnitVector(row.endRa, row.endDec, e);
        const double d = std::clamp(Dot(b, e), -1.0, 1.0);
        const double arc = std::acos(d);
        // Equal or opposite end points do not define a single great circle.
        if (arc < kMinArc || kPi - arc < kMinArc) {
            ++set.skipped;
            continue;
        }
        // Removes from `e` its part along `b`, leaving the direction of travel at the begin point.
        // With b = (1,0,0) and e = (0,1,0), n is (0,1,0) and m, the way back, is (0,-1,0).
        double n[3] = {e[0] - d * b[0], e[1] - d * b[1], e[2] - d * b[2]};
        Normalise(n);
        const double m[3] = {-n[0], -n[1], -n[2]};

        RadiantTrack track;
        track.eventTime = row.eventTime;
        track.showerState = NormalisedState(row);
        track.showerIauNo = row.showerIauNo;
        track.showerCode = row.showerCode;
        track.trackLines = GreatCircleArcPolylines(b, n, arc);

        if (track.showerState == 1 && IsValidSkyPosition(row.showerRadiantRa, row.showerRadiantDec)) {
            double r[3];
            UnitVector(row.showerRadiantRa, row.showerRadiantDec, r);
            // Angle from the begin point backwards to the point of the great circle nearest the
            // radiant. With the vectors above, a radiant at (0,-1,0) gives pi/2.
            double q = std::atan2(Dot(r, m), Dot(r, b));
            if (q < 0) q += kTwoPi;
            // Beyond pi the nearest point lies ahead of the begin point, so the track gets no
            // extension and no foot.
            if (q <= kPi) {
                const double x[3] = {std::cos(q) * b[0] + std::sin(q) * m[0], std::cos(q) * b[1] + std::sin(q) * m[1],
                                     std::cos(q) * b[2] + std::sin(q) * m[2]};
                double fra, fdec;
                UnitVectorToRaDec(x, fra, fdec);
                track.backLines = GreatCircleArcPolylines(b, m, q);
                track.foot = ProjectSkyMap(fra, fdec);
                track.hasFoot = true;
            }
            const double jd = UnixToJulianDate(row.eventTime);
            const double lst = LocalSiderealAngle(jd, lon);
            double alt = 0, az = 0;
            EquatorialToHorizontal(row.showerRadiantRa, row.showerRadiantDec, lat, lst, alt, az);
            ShowerEntry& entry = showers[{row.showerIauNo, row.showerCode}];
            // The row with the radiant highest above the horizon represents the shower; on a tie
            // the earlier row stays. The pointer leads into `rows`, which does not change during
            // the call.
            if (std::isfinite(alt) && (entry.representative == nullptr || alt > entry.altitude)) {
                entry.representative = &row;
                entry.altitude = alt;
            }
        }

        // Must run before the push below, as an empty list marks the first accepted row; skipped
        // rows do not widen the time span.
        if (set.tracks.empty()) {
            set.firstTime = set.lastTime = row.eventTime;
        } else {
            set.firstTime = std::min(set.firstTime, row.eventTime);
            set.lastTime = std::max(set.lastTime, row.eventTime);
        }
        set.tracks.push_back(std::move(track));
    }
    // The longitudes belong to the two extreme times only.
    if (!set.tracks.empty()) {
        set.firstSolarLongitude = SolarLongitude(UnixToJulianDate(set.firstTime));
        set.lastSolarLongitude = SolarLongitude(UnixToJulianDate(set.lastTime));
    }

    const double radius = site.radiusDeg * kPi / 180;
    for (const auto& [key, entry] : showers) {
        // The lookup above creates an entry even when the altitude is not finite.
        if (entry.representative == nullptr) continue;
        const MeteorTrackRow& r = *entry.representative;
        ShowerRadiantMark mark;
        mark.showerIauNo = r.showerIauNo;
        mark.showerCode = r.showerCode;
        mark.radiantRa = r.showerRadiantRa;
        mark.radiantDec = r.showerRadiantDec;
        const SkyMapPoint p = ProjectSkyMap(r.showerRadiantRa, r.showerRadiantDec);
        mark.mapX = p.x;
        mark.mapY = p.y;
        mark.circleLines = SmallCirclePolylines(r.showerRadiantRa, r.showerRadiantDec, radius);
        set.radiants.push_back(std::move(mark));
    }
    return set;
}
