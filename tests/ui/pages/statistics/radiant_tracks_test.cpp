// The sky geometry of the Radiants tab: which rows become tracks, how arcs
// are sampled and cut at the map's edge, where associated tracks are
// extended to, and which row speaks for each shower.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ui/pages/statistics/radiant_tracks.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The first value places the station at 40 degrees north, which the radiant altitudes below depend
// on.
const RadiantSiteParams kSite{40.0, 116.0, 7.5};

// Builds one row with all angles in radians. The defaults describe a track without a shower: state
// 0, code "SPO", IAU number -1 and a radiant at (0, 0) that must not be used.
MeteorTrackRow Row(double t, double bra, double bdec, double era, double edec, int state = 0,
                   const std::string& code = "SPO", int iau = -1, double rra = 0, double rdec = 0) {
    MeteorTrackRow r;
    r.eventTime = t;
    r.beginRa = bra;
    r.beginDec = bdec;
    r.endRa = era;
    r.endDec = edec;
    r.showerState = state;
    r.showerCode = code;
    r.showerIauNo = iau;
    r.showerRadiantRa = rra;
    r.showerRadiantDec = rdec;
    return r;
}

// Counts the points over all pieces, since one arc can come back as several lines.
size_t Samples(const SkyPolylineList& lines) {
    size_t n = 0;
    for (const auto& l : lines) n += l.size();
    return n;
}

double Separation(double ra1, double dec1, double ra2, double dec2) {
    // Spherical law of cosines for the angle between two directions. Rounding can push the cosine
    // of two equal directions slightly above 1, where acos returns NaN, hence the clamp.
    const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    return std::acos(std::fmax(-1.0, std::fmin(1.0, c)));
}

// The sky position of a map point (away from the poles).
void Unproject(const SkyMapPoint& p, double& ra, double& dec) {
    // The map keeps the declination as y and shrinks x by its cosine, so x is divided by that
    // cosine again. For RA 90, Dec 60 degrees, x is -pi/4; divided by 0.5 this gives -pi/2, and
    // turning the sign gives 90 degrees back. At the poles the cosine vanishes and the RA is lost.
    // Adding 2 pi before fmod keeps the result from going negative.
    dec = p.y;
    const double lambda = p.x / std::cos(p.y);
    ra = std::fmod(-lambda + 2 * kPi, 2 * kPi);
}

// Without rows there are no extremes to report, so times and solar longitudes must stay zero
// instead of keeping a start value of a search.
TEST(BuildRadiantTracks, EmptyInputGivesAnAllZeroSet) {
    const RadiantTrackSet set = BuildRadiantTracks({}, kSite);
    EXPECT_TRUE(set.tracks.empty());
    EXPECT_TRUE(set.radiants.empty());
    EXPECT_EQ(set.skipped, 0u);
    EXPECT_EQ(set.firstTime, 0);
    EXPECT_EQ(set.lastTime, 0);
    EXPECT_EQ(set.firstSolarLongitude, 0);
    EXPECT_EQ(set.lastSolarLongitude, 0);
}

TEST(BuildRadiantTracks, RowsAreKeptOrSkippedByTheirTimeAndPositions) {
    const double t = 1.7e9;
    // Pairs of cases enclose each limit. RA may be 0 to 2 pi and Dec -pi/2 to pi/2, ends included,
    // while 1e-9 beyond is refused. A begin 5e-8 from the end is too short to give a direction and
    // 2e-7 is enough. Opposite points are refused because infinitely many great circles pass
    // through them. A begin at (0, 0) is a real position; only all four zeros mean that nothing
    // was measured.
    struct Case {
        const char* what;
        MeteorTrackRow row;
        bool kept;
    } cases[] = {
        {"plain", Row(t, 1.0, 0.2, 1.1, 0.3), true},
        {"time 0", Row(0, 1.0, 0.2, 1.1, 0.3), false},
        {"negative time", Row(-10, 1.0, 0.2, 1.1, 0.3), false},
        {"infinite time", Row(kInf, 1.0, 0.2, 1.1, 0.3), false},
        {"NaN time", Row(kNaN, 1.0, 0.2, 1.1, 0.3), false},
        {"all positions zero", Row(t, 0, 0, 0, 0), false},
        {"begin at (0, 0) only", Row(t, 0, 0, 0.1, 0.1), true},
        {"NaN is not zero", Row(t, kNaN, 0, 0, 0), false},
        {"ra above 2 pi", Row(t, 2 * kPi + 1e-9, 0.2, 1.1, 0.3), false},
        {"negative ra", Row(t, 1.0, 0.2, -1e-9, 0.3), false},
        {"dec above pi/2", Row(t, 1.0, kPi / 2 + 1e-9, 1.1, 0.3), false},
        {"ra exactly 2 pi", Row(t, 2 * kPi, 0.2, 0.1, 0.3), true},
        {"dec exactly +pi/2", Row(t, 1.0, kPi / 2, 1.1, 0.3), true},
        {"dec exactly -pi/2", Row(t, 1.0, -kPi / 2, 1.1, 0.3), true},
        {"begin equals end", Row(t, 1.0, 0.2, 1.0, 0.2), false},
        {"begin 5e-8 from end", Row(t, 1.0, 0.2, 1.0, 0.2 + 5e-8), false},
        {"begin 2e-7 from end", Row(t, 1.0, 0.2, 1.0, 0.2 + 2e-7), true},
        {"begin opposite end", Row(t, 1.0, 0.2, 1.0 + kPi, -0.2), false},
    };
    for (const Case& c : cases) {
        const RadiantTrackSet set = BuildRadiantTracks({c.row}, kSite);
        EXPECT_EQ(set.tracks.size(), c.kept ? 1u : 0u) << c.what;
        // A row either becomes a track or is counted in skipped, so the two numbers always add up
        // to the one row given.
        EXPECT_EQ(set.skipped, c.kept ? 0u : 1u) << c.what;
    }
}

TEST(BuildRadiantTracks, StatesAreNormalisedAndOnlyNamedShowersGetAFootAndMarker) {
    const double t = 1.7e9;
    const double rra = 48 * kDeg, rdec = 58 * kDeg;
    // State 1 holds only together with a code, and 0 stays 0. Everything else becomes -1,
    // including 2 with a valid code.
    struct Case {
        int state;
        const char* code;
        int expected;
    } cases[] = {{1, "PER", 1}, {1, "", -1}, {0, "SPO", 0}, {2, "PER", -1}, {-1, "X", -1}, {-7, "", -1}};
    for (const Case& c : cases) {
        // Runs away from the radiant, so a named shower gets its foot.
        const RadiantTrackSet set = BuildRadiantTracks(
            {Row(t, 48 * kDeg, 38 * kDeg, 48 * kDeg, 30 * kDeg, c.state, c.code, 7, rra, rdec)}, kSite);
        // The track goes from Dec 38 down to 30 at constant RA, with the radiant at Dec 58.
        // Extended backwards from its begin, it meets the radiant after 20 degrees, so the foot
        // lies on the begin side.
        ASSERT_EQ(set.tracks.size(), 1u);
        EXPECT_EQ(set.tracks[0].showerState, c.expected) << c.state << " " << c.code;
        EXPECT_EQ(set.tracks[0].hasFoot, c.expected == 1);
        EXPECT_EQ(set.tracks[0].backLines.empty(), c.expected != 1);
        EXPECT_EQ(set.radiants.size(), c.expected == 1 ? 1u : 0u);
    }
}

TEST(BuildRadiantTracks, RadiantAheadOfTheTrackGivesNoFootButStillAMarker) {
    // Moves towards the radiant: the nearest point lies on the end side.
    const RadiantTrackSet set = BuildRadiantTracks(
        {Row(1.7e9, 48 * kDeg, 30 * kDeg, 48 * kDeg, 38 * kDeg, 1, "PER", 7, 48 * kDeg, 58 * kDeg)}, kSite);
    ASSERT_EQ(set.tracks.size(), 1u);
    EXPECT_FALSE(set.tracks[0].hasFoot);
    EXPECT_TRUE(set.tracks[0].backLines.empty());
    // The foot keeps its zero default here, which is also a valid map point, the centre. Callers
    // must therefore look at hasFoot and not at the coordinates.
    EXPECT_EQ(set.tracks[0].foot.x, 0);
    EXPECT_EQ(set.tracks[0].foot.y, 0);
    ASSERT_EQ(set.radiants.size(), 1u);
    EXPECT_EQ(set.radiants[0].showerCode, "PER");
}

TEST(BuildRadiantTracks, InvalidRadiantKeepsTheTrackAssociatedWithoutFootOrMarker) {
    // Only the declination is NaN. One bad coordinate is enough to drop the foot and the marker,
    // but the association with the shower is a fact of its own and stays.
    const RadiantTrackSet set = BuildRadiantTracks(
        {Row(1.7e9, 48 * kDeg, 38 * kDeg, 48 * kDeg, 30 * kDeg, 1, "PER", 7, 48 * kDeg, kNaN)}, kSite);
    ASSERT_EQ(set.tracks.size(), 1u);
    EXPECT_EQ(set.tracks[0].showerState, 1);
    EXPECT_FALSE(set.tracks[0].hasFoot);
    EXPECT_TRUE(set.radiants.empty());
}

TEST(BuildRadiantTracks, TrackOverRaTwelveHoursIsCutAtTheMapEdges) {
    const RadiantTrackSet set = BuildRadiantTracks({Row(1.7e9, 170 * kDeg, 0, 190 * kDeg, 0)}, kSite);
    ASSERT_EQ(set.tracks.size(), 1u);
    const SkyPolylineList& lines = set.tracks[0].trackLines;
    // The arc passes RA 180 degrees, where x jumps from -pi to pi. Drawn as one line, it would run
    // across the whole map. Instead the first piece ends on the left edge and the second starts on
    // the right edge, at the same declination.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].back().x, -kPi, 1e-9);
    EXPECT_NEAR(lines[0].back().y, 0, 1e-9);
    EXPECT_NEAR(lines[1].front().x, kPi, 1e-9);
    EXPECT_NEAR(lines[1].front().y, 0, 1e-9);
    EXPECT_GE(Samples(lines), 21u + 2u);  // 20 degrees: 21 samples or more, plus the two edge points
}

TEST(GreatCircleArcPolylines, TakesAtMostOneDegreeBetweenSamples) {
    // The arc is given by a unit vector for the start and a unit vector at right angles to it for
    // the direction.
    const double a[3] = {1, 0, 0};
    const double t[3] = {0, 0, 1};  // northwards from RA 0, away from the seam
    struct Case {
        double angle_deg;
        // The angle in degrees is rounded up to whole steps, and there is one sample more than
        // steps. For 10.2 degrees this is 11 steps and 12 samples; for 0.5 degrees, 1 step and 2
        // samples.
        size_t samples;
    } cases[] = {{0.5, 2}, {1.0, 2}, {10.2, 12}, {90.0, 91}};
    for (const Case& c : cases) {
        const SkyPolylineList lines = GreatCircleArcPolylines(a, t, c.angle_deg * kDeg);
        ASSERT_EQ(lines.size(), 1u) << c.angle_deg;
        EXPECT_EQ(lines[0].size(), c.samples) << c.angle_deg;
        // Going north from the equator, the final declination equals the angle travelled, so the
        // last sample must lie exactly at the arc's end and not at the last whole degree.
        EXPECT_NEAR(lines[0].back().y, c.angle_deg * kDeg, 1e-9);
    }
}

// A circle without size still gets its full number of points, each lying on the centre, so callers
// need no special case.
TEST(SmallCirclePolylines, ZeroRadiusGivesOneLineOf181EqualPoints) {
    const SkyPolylineList lines = SmallCirclePolylines(40 * kDeg, 20 * kDeg, 0);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].size(), 181u);
    const SkyMapPoint c = ProjectSkyMap(40 * kDeg, 20 * kDeg);
    for (const SkyMapPoint& p : lines[0]) {
        EXPECT_NEAR(p.x, c.x, 1e-12);
        EXPECT_NEAR(p.y, c.y, 1e-12);
    }
}

TEST(ProjectSkyMap, RaGrowsToTheLeftFromTheCentre) {
    // x is the RA, taken between -180 and 180 degrees, with its sign turned and multiplied by the
    // cosine of Dec. RA 270 counts as -90 and gives pi/2; RA 90 at Dec 60 gives -pi/2 * 0.5 =
    // -pi/4. RA 180 falls on the left edge, and 360 is the centre again.
    struct Case {
        double ra_deg, dec_deg, x, y;
    } cases[] = {{0, 0, 0, 0},      {90, 0, -kPi / 2, 0},          {270, 0, kPi / 2, 0},
                 {180, 0, -kPi, 0}, {90, 60, -kPi / 4, 60 * kDeg}, {360, 0, 0, 0}};
    for (const Case& c : cases) {
        const SkyMapPoint p = ProjectSkyMap(c.ra_deg * kDeg, c.dec_deg * kDeg);
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.ra_deg;
        EXPECT_NEAR(p.y, c.y, 1e-12) << c.ra_deg;
    }
}

TEST(BuildRadiantTracks, HighestRadiantSpeaksForItsShowerAndTheEarlierRowWinsATie) {
    // Same shower, two radiant positions; at the first row's time the first
    // radiant stands higher, at the second row's time the second.
    const double t = 1723500000;  // 2024-08-12 22:00 UTC
    const double ra1 = 48 * kDeg, dec1 = 58 * kDeg;
    // Seen from 40 degrees north, a point at Dec -58 climbs to at most 90 - 40 - 58 = -8 degrees
    // and so never rises, while Dec 58 never sinks below 40 + 58 - 90 = 8 degrees. The second row
    // must therefore win at any time of day.
    const double ra2 = 48 * kDeg, dec2 = -58 * kDeg;  // low for a northern station
    auto row = [&](double time, double rra, double rdec) {
        return Row(time, 30 * kDeg, 20 * kDeg, 31 * kDeg, 19 * kDeg, 1, "PER", 7, rra, rdec);
    };
    RadiantTrackSet set = BuildRadiantTracks({row(t, ra2, dec2), row(t + 60, ra1, dec1)}, kSite);
    ASSERT_EQ(set.radiants.size(), 1u);
    EXPECT_DOUBLE_EQ(set.radiants[0].radiantDec, dec1);
    // Equal altitudes (the same position and time): the earlier row.
    set = BuildRadiantTracks({row(t, ra1, dec1), row(t, ra1 + 0.0, dec1)}, kSite);
    ASSERT_EQ(set.radiants.size(), 1u);
    EXPECT_DOUBLE_EQ(set.radiants[0].radiantRa, ra1);
}

TEST(BuildRadiantTracks, MarkersComeOutByIauNumberThenCodeBytes) {
    std::vector<MeteorTrackRow> rows;
    // The numbers compare as signed integers, so -3 comes before 0 and 7 before 10, which text
    // order would turn round. The three codes under 7 test the byte order: "PER" comes before the
    // longer "PERB", and "Per" comes last because a capital E has a smaller byte than a small one.
    const struct {
        int iau;
        const char* code;
    } showers[] = {{10, "QUA"}, {-3, "XYZ"}, {7, "PERB"}, {7, "PER"}, {7, "Per"}, {0, "AAA"}};
    for (const auto& s : showers)
        rows.push_back(Row(1.7e9, 30 * kDeg, 20 * kDeg, 31 * kDeg, 19 * kDeg, 1, s.code, s.iau, 60 * kDeg, 40 * kDeg));
    const RadiantTrackSet set = BuildRadiantTracks(rows, kSite);
    std::vector<std::string> order;
    for (const auto& m : set.radiants) order.push_back(std::to_string(m.showerIauNo) + m.showerCode);
    EXPECT_EQ(order, (std::vector<std::string>{"-3XYZ", "0AAA", "7PER", "7PERB", "7Per", "10QUA"}));
}

TEST(BuildRadiantTracks, FirstAndLastTimeAreTheExtremesWhateverTheOrder) {
    // The row with time 0 is skipped, so it must not become the first time. The extremes 1000 and
    // 3000 stand neither first nor last among the rows.
    const RadiantTrackSet set =
        BuildRadiantTracks({Row(2000, 1.0, 0.2, 1.1, 0.3), Row(1000, 1.0, 0.2, 1.1, 0.3), Row(0, 1.0, 0.2, 1.1, 0.3),
                            Row(3000, 1.0, 0.2, 1.1, 0.3), Row(1500, 1.0, 0.2, 1.1, 0.3)},
                           kSite);
    EXPECT_EQ(set.firstTime, 1000);
    EXPECT_EQ(set.lastTime, 3000);
    EXPECT_EQ(set.skipped, 1u);
    EXPECT_NE(set.firstSolarLongitude, set.lastSolarLongitude);
}

// Random associated tracks: everything stays on the map, and the foot is the
// point of the track's great circle nearest the radiant, found by brute force.
TEST(BuildRadiantTracks, RandomTracksStayOnTheMapAndFeetAreNearestPoints) {
    std::mt19937 rng(11);
    // Drawing the sine of the declination evenly spreads the points evenly over the sphere;
    // drawing the angle itself would crowd them at the poles. The limit of 0.95 keeps declinations
    // within about 72 degrees.
    std::uniform_real_distribution<double> ra(0, 2 * kPi), sin_dec(-0.95, 0.95);
    std::vector<MeteorTrackRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(Row(1.7e9 + i, ra(rng), std::asin(sin_dec(rng)), ra(rng), std::asin(sin_dec(rng)), 1, "PER", 7,
                           ra(rng), std::asin(sin_dec(rng))));
    const RadiantTrackSet set = BuildRadiantTracks(rows, kSite);
    // No row may be skipped, because the loop below pairs tracks[k] with rows[k].
    ASSERT_EQ(set.tracks.size(), rows.size());
    int feet = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const RadiantTrack& track = set.tracks[k];
        for (const SkyPolylineList* lines : {&track.trackLines, &track.backLines})
            for (const SkyPolyline& line : *lines) {
                // A cut at the map's edge must not leave a piece of a single point, which could
                // not be drawn as a line.
                ASSERT_GE(line.size(), 2u);
                for (const SkyMapPoint& p : line) {
                    ASSERT_LE(std::fabs(p.y), kPi / 2 + 1e-12);
                    // The map narrows towards the poles: at declination y its half width is pi
                    // times the cosine of y.
                    ASSERT_LE(std::fabs(p.x), kPi * std::cos(p.y) + 1e-9);
                }
            }
        // Brute force over the whole great circle through begin and end.
        const MeteorTrackRow& r = rows[k];
        const double b[3] = {std::cos(r.beginDec) * std::cos(r.beginRa), std::cos(r.beginDec) * std::sin(r.beginRa),
                             std::sin(r.beginDec)};
        const double e[3] = {std::cos(r.endDec) * std::cos(r.endRa), std::cos(r.endDec) * std::sin(r.endRa),
                             std::sin(r.endDec)};
        const double d = b[0] * e[0] + b[1] * e[1] + b[2] * e[2];
        // Taking the part along b out of e leaves the direction from begin towards end. With its
        // sign turned, it points backwards along the track, so growing angles q lead away from the
        // end.
        double m[3] = {-(e[0] - d * b[0]), -(e[1] - d * b[1]), -(e[2] - d * b[2])};
        const double mn = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        for (double& v : m) v /= mn;
        double best = 1e9, best_angle = 0, best_ra = 0, best_dec = 0;
        for (int i = 0; i < 72000; ++i) {
            // 72,000 steps around the circle are 0.005 degrees each, well below the 0.02 degrees
            // allowed when the feet are compared.
            const double q = i * 2 * kPi / 72000;
            double p[3];
            for (int j = 0; j < 3; ++j) p[j] = std::cos(q) * b[j] + std::sin(q) * m[j];
            const double pra = std::fmod(std::atan2(p[1], p[0]) + 2 * kPi, 2 * kPi), pdec = std::asin(p[2]);
            const double sep = Separation(pra, pdec, r.showerRadiantRa, r.showerRadiantDec);
            if (sep < best) best = sep, best_angle = q, best_ra = pra, best_dec = pdec;
        }
        // Angles from 0 to pi lie behind the begin, where a foot is expected; angles from pi to 2
        // pi lie on the end side, where there is none. Within 0.01 radians of either limit the
        // grid cannot settle the side, so neither is demanded.
        if (best_angle < kPi - 0.01 && best_angle > 0.01) {
            EXPECT_TRUE(track.hasFoot) << k;
        }
        if (best_angle > kPi + 0.01 && best_angle < 2 * kPi - 0.01) {
            EXPECT_FALSE(track.hasFoot) << k;
        }
        // Unproject divides by the cosine of the declination, so feet beyond 1.3 radians, about 74
        // degrees, are left out of the comparison.
        if (!track.hasFoot || std::fabs(best_dec) > 1.3) continue;
        ++feet;
        double fra, fdec;
        Unproject(track.foot, fra, fdec);
        EXPECT_LT(Separation(fra, fdec, best_ra, best_dec), 0.02 * kDeg) << k;
        // The backward extension must end exactly in the foot, or the drawn line and its end mark
        // would come apart.
        const SkyMapPoint end = track.backLines.back().back();
        EXPECT_NEAR(end.x, track.foot.x, 1e-9);
        EXPECT_NEAR(end.y, track.foot.y, 1e-9);
    }
    // Makes sure that enough tracks got past the continue above; without this the test could pass
    // with hardly a foot compared.
    EXPECT_GT(feet, 100);
}

}  // namespace
