/*
 * Checks how detected stars are paired with catalogue stars projected into the image, plus the
 * match list and catalogue selection used around that step. The small builders make observations,
 * catalogue entries and projections with just the fields the matcher needs, so expected costs can
 * be worked out by hand. A projection refers to its catalogue star by position in the vector,
 * while already made matches refer to stars by observation id and catalogue number. The tests go
 * from the cost of one pair, through the limits on which pairs count, to the competition between
 * several stars.
 */
#include "solve/star_matching.h"

#include <gtest/gtest.h>

#include <cmath>

#include "catalog/bright_star_catalog.h"

namespace {

// Leaves the remaining fields at their defaults. The id is what existing matches refer to;
// returned pairs carry the position in the vector instead.
StarObservation Obs(int id, double x, double y, double snr) {
    StarObservation o;
    o.id = id;
    o.x = x;
    o.y = y;
    o.snr = snr;
    return o;
}

// No sky position is set, because the matcher takes pixel positions from the projected stars.
CatalogStar Star(int hr, float vmag) {
    CatalogStar s;
    s.hr = hr;
    s.vmag = vmag;
    return s;
}

// `index` is a position in the catalogue vector handed over beside it, not a catalogue number.
ProjectedStar Proj(int index, double x, double y, double r_norm) {
    return ProjectedStar{index, x, y, r_norm};
}

TEST(MatchObservationsToCatalog, CostOfTheWorkedExample) {
    // The numbers after the empty match list are the r_norm minimum and maximum, the radius in
    // pixels and the largest number of pairs. SNR 10 is half of the 20 that earns the full 0.2, so
    // it gives 0.1; magnitude 4 is halfway from 8 to 0, so it gives half of 0.18.
    const auto pairs = MatchObservationsToCatalog({Obs(7, 102, 100, 10)}, {Star(55, 4.0f)}, {Proj(0, 100, 100, 0.5)},
                                                  {}, 0.0, 1.0, 8.0, 10);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].observation_index, 0);
    EXPECT_EQ(pairs[0].catalog_index, 0);
    EXPECT_DOUBLE_EQ(pairs[0].distance_px, 2.0);
    EXPECT_NEAR(pairs[0].cost, 0.10, 1e-12);  // 2/8 + 0.04 - 0.1 - 0.09
}

TEST(MatchObservationsToCatalog, BonusesAreClamped) {
    // Each row keeps the distance at 2 px of 8 and r_norm at 0.5, so 0.25 + 0.04 is constant and
    // just the two bonuses vary. A negative SNR must not turn into a penalty.
    struct Row {
        double snr;
        float vmag;
        double cost;
    } rows[] = {
        {40.0, 9.0f, 0.25 + 0.04 - 0.2},          // SNR 20 or more: full 0.2; 8 or fainter: none
        {20.0, -1.0f, 0.25 + 0.04 - 0.2 - 0.18},  // magnitude 0 or brighter: full 0.18
        {0.0, 95.0f, 0.25 + 0.04},                // unknown magnitude: no bonus
        {-5.0, 8.0f, 0.25 + 0.04},
    };
    for (const Row& r : rows) {
        const auto pairs = MatchObservationsToCatalog({Obs(1, 2, 0, r.snr)}, {Star(1, r.vmag)}, {Proj(0, 0, 0, 0.5)},
                                                      {}, 0.0, 1.0, 8.0, 10);
        ASSERT_EQ(pairs.size(), 1u);
        EXPECT_NEAR(pairs[0].cost, r.cost, 1e-12) << r.snr << " " << r.vmag;
    }
}

TEST(MatchObservationsToCatalog, RadiusAndRNormWindow) {
    // Three entries make 3 the first index past the end, which the out-of-range check below relies
    // on.
    const std::vector<CatalogStar> cat = {Star(1, 3), Star(2, 3), Star(3, 3)};
    // An observation exactly radius_px away still pairs.
    auto pairs = MatchObservationsToCatalog({Obs(1, 8, 0, 10)}, cat, {Proj(0, 0, 0, 0.3)}, {}, 0.0, 1.0, 8.0, 10);
    EXPECT_EQ(pairs.size(), 1u);
    pairs = MatchObservationsToCatalog({Obs(1, 8.0001, 0, 10)}, cat, {Proj(0, 0, 0, 0.3)}, {}, 0.0, 1.0, 8.0, 10);
    EXPECT_TRUE(pairs.empty());
    // r_norm == min is used, r_norm == max ignored.
    pairs = MatchObservationsToCatalog({Obs(1, 0, 0, 10)}, cat, {Proj(0, 0, 0, 0.2)}, {}, 0.2, 0.6, 8.0, 10);
    EXPECT_EQ(pairs.size(), 1u);
    pairs = MatchObservationsToCatalog({Obs(1, 0, 0, 10)}, cat, {Proj(0, 0, 0, 0.6)}, {}, 0.2, 0.6, 8.0, 10);
    EXPECT_TRUE(pairs.empty());
    // Out-of-range catalogue positions are skipped.
    pairs = MatchObservationsToCatalog({Obs(1, 0, 0, 10)}, cat, {Proj(3, 0, 0, 0.3), Proj(-1, 0, 0, 0.3)}, {}, 0.0, 1.0,
                                       8.0, 10);
    EXPECT_TRUE(pairs.empty());
    // Nothing for max_pairs 0, radius 0 or empty lists.
    EXPECT_TRUE(MatchObservationsToCatalog({Obs(1, 0, 0, 10)}, cat, {Proj(0, 0, 0, 0.3)}, {}, 0, 1, 8, 0).empty());
    EXPECT_TRUE(MatchObservationsToCatalog({Obs(1, 0, 0, 10)}, cat, {Proj(0, 0, 0, 0.3)}, {}, 0, 1, 0, 10).empty());
    EXPECT_TRUE(MatchObservationsToCatalog({}, cat, {Proj(0, 0, 0, 0.3)}, {}, 0, 1, 8, 10).empty());
}

TEST(MatchObservationsToCatalog, OnlyMutualBestPairsSurvive) {
    // Both observations prefer star A (at 0,0); A prefers the nearer one. The
    // other gets nothing, even though star B lies within the radius.
    const std::vector<CatalogStar> cat = {Star(100, 3), Star(200, 3)};
    // Both observations have equal SNR and both stars equal magnitude and r_norm, so distance
    // alone decides. The observation at x = 3 is 3 px from star A and 4.5 px from B; the one at x
    // = 1 is 1 px from A and 6.5 px from B. Star A therefore takes the second observation, and the
    // first is not passed on to its second choice.
    const std::vector<ProjectedStar> proj = {Proj(0, 0, 0, 0.5), Proj(1, 7.5, 0, 0.5)};
    const std::vector<StarObservation> obs = {Obs(1, 3, 0, 10), Obs(2, 1, 0, 10)};
    const auto pairs = MatchObservationsToCatalog(obs, cat, proj, {}, 0.0, 1.0, 8.0, 10);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].observation_index, 1);
    EXPECT_EQ(pairs[0].catalog_index, 0);
}

TEST(MatchObservationsToCatalog, ExistingMatchesExcludeBothSidesAndResultIsSorted) {
    const std::vector<CatalogStar> cat = {Star(100, 3), Star(200, 3), Star(300, 3)};
    const std::vector<ProjectedStar> proj = {Proj(0, 0, 0, 0.5), Proj(1, 100, 0, 0.5), Proj(2, 200, 0, 0.5)};
    // The distances to the nearest stars are 0.5, 3 and 1 px, so sorting by cost gives
    // observations 0, 2, 1 rather than input order.
    const std::vector<StarObservation> obs = {Obs(1, 0.5, 0, 10), Obs(2, 103, 0, 10), Obs(3, 201, 0, 10)};
    auto pairs = MatchObservationsToCatalog(obs, cat, proj, {}, 0.0, 1.0, 8.0, 10);
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].observation_index, 0);
    EXPECT_EQ(pairs[1].observation_index, 2);
    EXPECT_EQ(pairs[2].observation_index, 1);
    // With room for two pairs, the result is cut to two.
    EXPECT_EQ(MatchObservationsToCatalog(obs, cat, proj, {}, 0.0, 1.0, 8.0, 2).size(), 2u);

    // The first match blocks observation id 1 although its star 999 is not in the catalogue; the
    // second blocks star 300 although no observation 999 exists. Observation 3 has no other star
    // within 8 px, which leaves observation 2 with star 200.
    pairs = MatchObservationsToCatalog(obs, cat, proj, {MakeStarMatch(1, 999, 1.0), MakeStarMatch(999, 300, 1.0)}, 0.0,
                                       1.0, 8.0, 10);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].observation_index, 1);
    EXPECT_EQ(pairs[0].catalog_index, 1);
}

TEST(StarMatches, MakeAndErase) {
    const StarMatch m = MakeStarMatch(3, 4, 0.5);
    EXPECT_EQ(m.obs_id, 3);
    EXPECT_EQ(m.cat_id, 4);
    EXPECT_EQ(m.weight, 0.5);
    EXPECT_EQ(m.residual_px, 0.0);
    EXPECT_EQ(m.residual_arcsec, 0.0);

    std::vector<StarMatch> list = {MakeStarMatch(1, 10, 1), MakeStarMatch(2, 20, 1), MakeStarMatch(1, 30, 1),
                                   MakeStarMatch(3, 40, 1)};
    // An id that is absent leaves the list alone.
    EraseMatchesOfObservation(list, 9);
    EXPECT_EQ(list.size(), 4u);
    // Observation 1 occurs twice and both entries go; the remaining ones keep their order.
    EraseMatchesOfObservation(list, 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].cat_id, 20);
    EXPECT_EQ(list[1].cat_id, 40);
}

TEST(SelectCatalogStars, WholeSkyAndMagnitudeLimits) {
    const CatalogView view = GetBrightStarCatalog();
    // A radius of pi reaches the whole sphere from any centre, so the magnitude limit is the sole
    // filter here.
    const auto all = SelectCatalogStars(view, 1.0, 0.3, M_PI, 4.0f);
    std::size_t expected = 0;
    // The limit is inclusive, as the -1.46 check below also shows.
    for (std::size_t i = 0; i < view.count; ++i) expected += view.stars[i].vmag <= 4.0f ? 1 : 0;
    ASSERT_EQ(all.size(), expected);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].hr, view.stars[i].hr);  // catalogue order: the brightest come first
        EXPECT_EQ(all[i].name, view.stars[i].name);
    }
    EXPECT_TRUE(SelectCatalogStars(view, 1.0, 0.3, M_PI, -1.47f).empty());
    EXPECT_EQ(SelectCatalogStars(view, 1.0, 0.3, M_PI, -1.46f).size(), 1u);  // Sirius

    // The centre is the first catalogue star itself, at distance zero, so it must lead the smaller
    // list.
    const auto near = SelectCatalogStars(view, view.stars[0].ra_rad, view.stars[0].dec_rad, 0.2, 3.0f);
    ASSERT_FALSE(near.empty());
    EXPECT_EQ(near[0].hr, view.stars[0].hr);
    EXPECT_LT(near.size(), all.size());
}

}  // namespace
