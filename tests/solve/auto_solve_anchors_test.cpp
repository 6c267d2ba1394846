#include "solve/auto_solve_anchors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/star_field.h"

extern "C" {
#include <astrometry/matchobj.h>
#include <astrometry/starutil.h>
#include <astrometry/verify.h>
}

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr std::int32_t kWidth = 1920;
constexpr std::int32_t kHeight = 1080;

// A hand-made astrometry.net match over crop 0 (480, 270, 960 x 540): field
// star i is tied to reference star i at RA 80 + i/100, Dec 25.
class Anchors : public ::testing::Test {
protected:
    Anchors() : image(kWidth, kHeight, ImageFormatGray8) {
        std::memset(image.data, 20, static_cast<std::size_t>(image.stride) * kHeight);
        std::memset(&match, 0, sizeof(match));
        // A TAN solution 112.5"/px about the crop's centre, for the fallback.
        match.wcstan.crval[0] = 80.0;
        match.wcstan.crval[1] = 25.0;
        match.wcstan.crpix[0] = 480.0;
        match.wcstan.crpix[1] = 270.0;
        match.wcstan.cd[0][0] = -112.5 / 3600.0;
        match.wcstan.cd[1][1] = 112.5 / 3600.0;
    }

    // A pool star and a field star on it (crop-relative), tied to reference i.
    void AddStar(double u, double v, double snr = 20.0, bool in_pool = true) {
        const auto i = static_cast<std::int32_t>(field.size());
        if (in_pool) {
            StarObservation o;
            o.id = i + 1;
            o.x = u;
            o.y = v;
            o.snr = snr;
            o.flux = 1000.0;
            pool.push_back(o);
        }
        field.push_back({u - crop.x0, v - crop.y0});
        theta.push_back(i);
        radec.push_back(80.0 + i / 100.0);
        radec.push_back(25.0);
    }

    std::vector<AutoSolveAnchor> Extract() {
        match.theta = theta.data();
        match.nfield = static_cast<int>(theta.size());
        match.refradec = radec.empty() ? nullptr : radec.data();
        match.matchodds = odds.empty() ? nullptr : odds.data();
        return ExtractAnchors(&match, crop, field, image, pool, 960.0, 540.0, std::hypot(960.0, 540.0), next_catalog,
                              next_observation);
    }

    // RA of the reference star an anchor was tied to (degrees).
    static double AnchorRa(const AutoSolveAnchor& a) { return a.star.ra_rad / kDeg; }

    Image image;
    MatchObj match;
    CropRect crop{480, 270, 960, 540};
    std::vector<CropStar> field;
    std::vector<int> theta;
    std::vector<double> radec;
    std::vector<double> odds;
    std::vector<StarObservation> pool;
    std::int32_t next_catalog = -1;
    std::int32_t next_observation = 5000;
};

TEST(AnchorHelpers, NormalizedRadiusAndAnchorRecords) {
    const double hd = std::hypot(960.0, 540.0);
    EXPECT_EQ(NormalizedRadius(960.0, 540.0, 960.0, 540.0, hd), 0.0);
    EXPECT_NEAR(NormalizedRadius(960.0 + 0.5 * hd, 540.0, 960.0, 540.0, hd), 0.5, 1e-12);
    EXPECT_EQ(NormalizedRadius(-500.0, 2000.0, 960.0, 540.0, hd), 1.0);
    EXPECT_EQ(NormalizedRadius(5.0, 5.0, 0.0, 0.0, 0.0), 0.0);

    const CatalogStar star = MakeAnchorCatalogStar(-1, 1.0, 0.5);
    EXPECT_EQ(star.hr, -1);
    EXPECT_EQ(star.name, "anchor_-1");
    EXPECT_EQ(star.vmag, 99.0f);
    EXPECT_EQ(star.bv, 99.0f);
    EXPECT_EQ(star.rgb, 0xFFFFFFFFu);

    std::vector<StarObservation> pool(3);
    pool[0].x = 10.0;
    pool[1].x = 14.0;  // exactly on the radius
    pool[2].x = 6.0;   // as near as pool[0]'s mirror: the later one wins
    EXPECT_EQ(FindNearestObservation(pool, 10.0, 0.0, 4.0), 0);
    EXPECT_EQ(FindNearestObservation(pool, 12.0, 0.0, 2.0), 1);
    EXPECT_EQ(FindNearestObservation(pool, 8.0, 0.0, 4.0), 2);
    EXPECT_EQ(FindNearestObservation(pool, 100.0, 0.0, 4.0), -1);
}

TEST_F(Anchors, ImageBorderIsTestedBeforeTheLookup) {
    AddStar(9.9, 500.0);   // too near the left edge, though a pool star sits on it
    AddStar(10.0, 600.0);  // on the limit
    for (int i = 0; i < 6; ++i) AddStar(800.0 + 40.0 * i, 500.0);
    crop = {0, 0, 1920, 1080};
    field.clear();
    for (const StarObservation& o : pool) field.push_back({o.x, o.y});
    const auto anchors = Extract();
    ASSERT_EQ(anchors.size(), 7u);
    for (const AutoSolveAnchor& a : anchors) EXPECT_NE(a.observation.id, 1);
}

TEST_F(Anchors, FirstClaimOnAPoolStarWinsAndMeasuringFillsGaps) {
    for (int i = 0; i < 6; ++i) AddStar(700.0 + 60.0 * i, 500.0);
    // Field star 6 lies 3 px from pool star 1, already claimed by field star 0.
    AddStar(703.0, 500.0, 20.0, false);
    // Field star 7 has no pool star: a real spot is measured; field star 8 has
    // only sky and is dropped.
    star_field::StarFieldConfig paint;
    paint.noise_sigma = 0.0;
    std::vector<star_field::TruthStar> spots(1);
    spots[0].x = 1000.0;
    spots[0].y = 620.0;
    spots[0].flux = 4000.0;
    image = star_field::PaintStars(paint, spots);
    AddStar(1000.0, 620.0, 20.0, false);
    AddStar(1200.0, 700.0, 20.0, false);

    const auto anchors = Extract();
    ASSERT_EQ(anchors.size(), 7u);
    int on_pool_star_1 = 0;
    const AutoSolveAnchor* measured = nullptr;
    for (const AutoSolveAnchor& a : anchors) {
        if (a.observation.id == 1) {
            ++on_pool_star_1;
            EXPECT_DOUBLE_EQ(AnchorRa(a), 80.0);  // field star 0's reference
        }
        if (a.observation.id >= 5000) measured = &a;
    }
    EXPECT_EQ(on_pool_star_1, 1);
    ASSERT_NE(measured, nullptr);
    EXPECT_EQ(measured->observation.id, 5000);
    EXPECT_FALSE(measured->observation.manual);
    EXPECT_NEAR(measured->observation.x, 1000.0, 0.1);
    EXPECT_NEAR(AnchorRa(*measured), 80.07, 1e-9);
    EXPECT_EQ(next_observation, 5001);
    EXPECT_EQ(pool.size(), 6u);  // nothing is added to the pool
}

TEST_F(Anchors, WeightsScoresAndLogOddsGate) {
    for (int i = 0; i < 8; ++i) AddStar(700.0 + 60.0 * i, 540.0, i == 7 ? 2.9 : 8.0);
    AddStar(1200.0, 600.0, std::nan(""));
    // The smallest log-odds whose probability reaches 0.55, and the one below it.
    double pass = std::log(0.55 / 0.45);
    while (verify_logodds_to_weight(pass) < 0.55) pass = std::nextafter(pass, 10.0);
    while (verify_logodds_to_weight(std::nextafter(pass, -10.0)) >= 0.55) pass = std::nextafter(pass, -10.0);
    odds = {50.0, 50.0, 50.0, 50.0, 50.0, pass, std::nextafter(pass, -10.0), 50.0, 50.0};

    const auto anchors = Extract();
    ASSERT_EQ(anchors.size(), 6u);  // star 6 below the gate, star 7 below SNR 3, star 8 without one
    for (const AutoSolveAnchor& a : anchors) {
        const double g = a.observation.id == 6 ? verify_logodds_to_weight(pass) : 1.0;
        const double r = std::hypot(a.observation.x - 960.0, a.observation.y - 540.0) / std::hypot(960.0, 540.0);
        EXPECT_NEAR(a.weight, 0.4 + 0.8 * g + 0.4, 1e-12) << a.observation.id;
        EXPECT_NEAR(a.score, 0.35 * 8.0 / 12.0 + g + 0.2 * (1.0 - r), 1e-12) << a.observation.id;
        EXPECT_NEAR(a.r_norm, r, 1e-12);
    }
    // Best first: the gate's star scores lowest.
    EXPECT_EQ(anchors.back().observation.id, 6);
    for (std::size_t i = 1; i < anchors.size(); ++i) EXPECT_GE(anchors[i - 1].score, anchors[i].score);
}

TEST_F(Anchors, SkyPositionFromRaDecThenUnitVectorsThenTheWcs) {
    for (int i = 0; i < 6; ++i) AddStar(900.0 + 20.0 * i, 530.0);
    const auto from_radec = Extract();

    std::vector<double> xyz;
    for (std::size_t i = 0; i < radec.size(); i += 2) {
        double v[3];
        radecdeg2xyzarr(radec[i], radec[i + 1], v);
        xyz.insert(xyz.end(), v, v + 3);
    }
    radec.clear();
    match.refxyz = xyz.data();
    const auto from_xyz = Extract();
    ASSERT_EQ(from_xyz.size(), from_radec.size());
    for (std::size_t i = 0; i < from_xyz.size(); ++i) {
        EXPECT_NEAR(from_xyz[i].star.ra_rad, from_radec[i].star.ra_rad, 1e-12);
        EXPECT_NEAR(from_xyz[i].star.dec_rad, from_radec[i].star.dec_rad, 1e-12);
    }

    match.refxyz = nullptr;
    const auto from_wcs = Extract();
    ASSERT_EQ(from_wcs.size(), 6u);
    for (const AutoSolveAnchor& a : from_wcs) {
        // 112.5"/px about the reference pixel: RA falls with x, Dec grows with y.
        const double dx = a.observation.x - 960.0;
        EXPECT_NEAR(a.star.dec_rad / kDeg, 25.0 - 10.0 * 112.5 / 3600.0, 0.03);
        EXPECT_NEAR(a.star.ra_rad / kDeg, 80.0 - dx * 112.5 / 3600.0 / std::cos(24.7 * kDeg), 0.01);
    }
}

TEST_F(Anchors, FallbackPinsPoolStarsUpToSix) {
    for (int i = 0; i < 3; ++i) AddStar(700.0 + 60.0 * i, 500.0);
    // Pool stars without a field star: one too faint, one outside the crop,
    // one without an SNR, then four good ones of which three are needed.
    auto pool_only = [this](double x, double y, double snr) {
        StarObservation o;
        o.id = static_cast<std::int32_t>(pool.size()) + 100;
        o.x = x;
        o.y = y;
        o.snr = snr;
        pool.push_back(o);
    };
    pool_only(900.0, 400.0, 3.9);
    pool_only(300.0, 400.0, 50.0);
    pool_only(950.0, 420.0, std::nan(""));
    for (int i = 0; i < 4; ++i) pool_only(1000.0 + 50.0 * i, 600.0, 6.0);

    const auto anchors = Extract();
    ASSERT_EQ(anchors.size(), 6u);
    int fallback = 0;
    for (const AutoSolveAnchor& a : anchors) {
        if (a.weight != 0.5) continue;
        ++fallback;
        EXPECT_GE(a.observation.id, 106);
        EXPECT_LE(a.observation.id, 108);
        EXPECT_NEAR(a.score, std::min(0.4, 6.0 * 0.0625) + 0.35 + 0.1 * (1.0 - a.r_norm), 1e-12);
    }
    EXPECT_EQ(fallback, 3);
    // Index anchors (score above 1) come first.
    EXPECT_GT(anchors[2].score, 1.0);
    EXPECT_EQ(anchors[3].weight, 0.5);
    EXPECT_EQ(next_catalog, -7);
}

TEST_F(Anchors, AtMost24BestFirstAndCountersRunOn) {
    for (int i = 0; i < 40; ++i) AddStar(500.0 + 22.0 * i, 300.0 + 11.0 * i);
    const auto anchors = Extract();
    ASSERT_EQ(anchors.size(), 24u);
    for (std::size_t i = 1; i < anchors.size(); ++i) EXPECT_GE(anchors[i - 1].score, anchors[i].score);
    // Equal SNR and odds: the dropped sixteen are those farthest from the centre.
    std::vector<double> radii;
    for (const StarObservation& o : pool)
        radii.push_back(NormalizedRadius(o.x, o.y, 960.0, 540.0, std::hypot(960.0, 540.0)));
    std::sort(radii.begin(), radii.end());
    for (const AutoSolveAnchor& a : anchors) EXPECT_LE(a.r_norm, radii[23]);
    EXPECT_EQ(next_catalog, -41);  // one id per anchor made, kept or not

    // A later crop goes on from there.
    const auto again = Extract();
    EXPECT_EQ(again.front().star.hr <= -41, true);
    EXPECT_EQ(next_catalog, -81);
}

TEST_F(Anchors, NoMatchOrNoCorrespondencesGiveNothing) {
    AddStar(700.0, 500.0);
    EXPECT_TRUE(ExtractAnchors(nullptr, crop, field, image, pool, 960.0, 540.0, 1101.0, next_catalog, next_observation)
                    .empty());
    match.theta = nullptr;
    EXPECT_TRUE(
        ExtractAnchors(&match, crop, field, image, pool, 960.0, 540.0, 1101.0, next_catalog, next_observation).empty());
    EXPECT_EQ(next_catalog, -1);
}

}  // namespace
