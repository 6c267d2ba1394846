// The solve's sub-steps on small hand-made inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <unordered_set>

#include "recalibration/event_reference_stars.h"
#include "recalibration/event_solve_helpers.h"
#include "recalibration/grid_coverage.h"
#include "recalibration/guarded_solve.h"
#include "recalibration/match_split.h"
#include "recalibration/residual_statistics.h"

namespace {

// The length r fills the first and third fields and the other two stay zero, so the expected
// statistics can be worked out by hand from r alone.
StarResidual Radial(double r) {
    return StarResidual{r, 0.0, r, 0.0};
}

TEST(ResidualStatistics, RmsAndP90) {
    // (9 + 16) / 2 gives 12.5. In the next case the zeros still count in the divisor: 36 / 3 = 12.
    EXPECT_NEAR(ResidualRms({Radial(3), Radial(4)}), std::sqrt(12.5), 1e-12);
    EXPECT_NEAR(ResidualRms({Radial(0), Radial(0), Radial(6)}), std::sqrt(12.0), 1e-12);
    EXPECT_EQ(ResidualRms({}), 0.0);
    // Squaring 1e200 overflows a double, so a plain sum of squares would give infinity. The result
    // has to stay finite and equal 1e200 * sqrt((1 + 4) / 2).
    const double big = ResidualRms({Radial(1e200), Radial(2e200)});
    EXPECT_TRUE(std::isfinite(big));
    EXPECT_NEAR(big / 1e200, std::sqrt(2.5), 1e-12);
    std::vector<StarResidual> ten;
    // Filled in falling order, so the percentile can't rely on sorted input. The expected value is
    // exactly the ninth of the ten sorted values, with no interpolation between neighbours.
    for (int k = 10; k >= 1; --k) ten.push_back(Radial(k));
    EXPECT_EQ(ResidualP90(ten), 9.0);
    EXPECT_EQ(ResidualP90({Radial(2.5)}), 2.5);
    EXPECT_EQ(ResidualP90({}), 0.0);
}

TEST(CellsSpanGrid, RowsAndColumns) {
    // Cells are numbered row by row, three to a row, and the second argument is the least number
    // of cells. Here the four cells touch rows 0 and 1 and all three columns.
    EXPECT_TRUE(CellsSpanGrid({0, 1, 2, 3}, 4));
    EXPECT_FALSE(CellsSpanGrid({0, 1, 2}, 4));
    EXPECT_TRUE(CellsSpanGrid({0, 3, 6, 7}, 4));
    EXPECT_TRUE(CellsSpanGrid({0, 1, 2, 5}, 4));
    // The count of three is met, but 2, 5 and 8 all lie in the last column, so the set is refused.
    EXPECT_FALSE(CellsSpanGrid({2, 5, 8}, 3));
    EXPECT_TRUE(CellsSpanGrid({0, 4}, 1));
}

// The raw and the working position are the same, and the quality figures are fixed, so
// observations differ only in id and place unless a test changes more.
StarObservation Obs(int id, double x, double y) {
    StarObservation o;
    o.id = id;
    o.x = o.raw_x = x;
    o.y = o.raw_y = y;
    o.flux = 100;
    o.peak = 50;
    o.fwhm = 2;
    o.snr = 20;
    o.mag = 5;
    return o;
}

TEST(ValidateEventObservations, RepeatsAndFaults) {
    // Starts true so that the call itself has to clear the flag, even for an empty list.
    bool duplicate = true;
    EXPECT_TRUE(ValidateEventObservations({}, 100, 100, duplicate));
    EXPECT_FALSE(duplicate);
    // Either kind of repeat is refused and sets the flag: one id at two places, or, below, two ids
    // at one place.
    EXPECT_FALSE(ValidateEventObservations({Obs(1, 5, 5), Obs(1, 9, 9)}, 100, 100, duplicate));
    EXPECT_TRUE(duplicate);
    EXPECT_FALSE(ValidateEventObservations({Obs(1, 5, 5), Obs(2, 5, 5)}, 100, 100, duplicate));
    EXPECT_TRUE(duplicate);
    // Positions are compared exactly. The smallest possible step away from 5.0 already makes a
    // separate star.
    EXPECT_TRUE(ValidateEventObservations({Obs(1, 5, 5), Obs(2, std::nextafter(5.0, 6.0), 5)}, 100, 100, duplicate));
    // The frame is half open: x = 100 is outside a width of 100, while x = 0 is inside. This
    // refusal has nothing to do with repeats, so the flag goes back to false.
    EXPECT_FALSE(ValidateEventObservations({Obs(1, 100, 5)}, 100, 100, duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_TRUE(ValidateEventObservations({Obs(1, 0, 5)}, 100, 100, duplicate));
    StarObservation nan_quality = Obs(1, 5, 5);
    nan_quality.quality = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(ValidateEventObservations({nan_quality}, 100, 100, duplicate));
}

StarMatch Match(int obs, int cat) {
    return StarMatch{obs, cat, 1.0, 0.0, 0.0};
}

TEST(MatchSplit, EveryFifthOfACellByKeyAndFixedValidation) {
    // Seven matches in cell 0, one in cell 8, one without an observation.
    std::vector<StarObservation> obs;
    std::vector<StarMatch> matches;
    // Catalogue ids fall from 99 to 93 as observation ids rise, so picking by catalogue id gives
    // another result than picking by observation id or by input order.
    for (int k = 1; k <= 7; ++k) {
        obs.push_back(Obs(k, 10 + k, 10));
        matches.push_back(Match(k, 100 - k));
    }
    obs.push_back(Obs(8, 290, 290));
    matches.push_back(Match(8, 500));
    matches.push_back(Match(99, 600));
    const MatchSplit split = SplitMatchesByGrid(matches, obs, 300, 300);
    // Cell 0 by cat_id: 93 (obs 7) at position 0, 98 (obs 2) at position 5.
    ASSERT_EQ(split.validation.size(), 2u);
    EXPECT_EQ(split.validation[0].obs_id, 2);
    EXPECT_EQ(split.validation[1].obs_id, 7);
    EXPECT_EQ(split.validation_cells, (std::set<int>{0}));
    // Five matches left in cell 0, the lone match of cell 8 and the match without an observation
    // all go to training.
    EXPECT_EQ(split.train.size(), 7u);
    // The flags follow the input order: index 1 is observation 2 and index 6 is observation 7.
    EXPECT_EQ(split.validation_flags[1], 1);
    EXPECT_EQ(split.validation_flags[6], 1);

    // Validation holds the pairs 2/98 and 7/93. The first entry repeats one of them, the second
    // reuses observation 2 and the third reuses star 93, so only 4/96 may train. Otherwise a
    // validation star would also influence the fit.
    const std::vector<StarMatch> second = {Match(2, 98), Match(2, 50), Match(3, 93), Match(4, 96)};
    const MatchSplit again = ResplitWithFixedValidation(second, obs, split.validation, 300, 300);
    ASSERT_EQ(again.train.size(), 1u);
    EXPECT_EQ(again.train[0].obs_id, 4);
    EXPECT_EQ(again.validation.size(), 2u);
    // The training match comes first, then the two validation matches.
    EXPECT_EQ(again.validation_flags, (std::vector<std::uint8_t>{0, 1, 1}));

    std::vector<StarMatch> all = {Match(5, 9), Match(1, 3), Match(2, 3)};
    std::vector<std::uint8_t> flags = {1, 0, 1};
    SortMatchesWithFlags(all, flags);
    // Each flag has to move with its match: observations 1, 2 and 5 carry 0, 1 and 1.
    EXPECT_EQ(all[0].obs_id, 1);
    EXPECT_EQ(flags, (std::vector<std::uint8_t>{0, 1, 1}));
}

TEST(BuildCoverageStarIds, MagnitudeLimitFromMatchedStars) {
    std::vector<CatalogStar> stars;
    // Star k has magnitude k. All ten are matched below, and the ninth of their sorted magnitudes
    // becomes the limit.
    for (int k = 1; k <= 10; ++k) stars.push_back(CatalogStar{k, "", 0.1 * k, 0.0, static_cast<float>(k), 0.5f, 0});
    stars.push_back(CatalogStar{50, "", 1.0, 0.0, 9.5f, 0.5f, 0});
    std::vector<StarMatch> matches;
    for (int k = 1; k <= 10; ++k) matches.push_back(Match(k, k));
    std::unordered_set<std::int32_t> ids;
    ASSERT_TRUE(BuildCoverageStarIds(stars, matches, ids));
    EXPECT_EQ(ids.count(9), 1u);
    EXPECT_EQ(ids.count(10), 1u);  // matched
    EXPECT_EQ(ids.count(50), 0u);  // 9.5 is fainter than the limit 9
    // Star 77 is not in the list, so the call fails, as it does without matches. The checks after
    // it still need 9 in the set, so a failed call must not empty it.
    EXPECT_FALSE(BuildCoverageStarIds(stars, {Match(1, 77)}, ids));
    EXPECT_FALSE(BuildCoverageStarIds(stars, {}, ids));
    EXPECT_TRUE(HasMatchOutsideCatalog({Match(1, 9), Match(1, 77)}, ids));
    EXPECT_FALSE(HasMatchOutsideCatalog({Match(1, 9)}, ids));
    EXPECT_FALSE(HasMatchOutsideCatalog({}, ids));
}

TEST(MeasureGridCoverage, RatiosMovesAndInvariants) {
    // 300 x 300, all usable; stars of cell 0 and cell 4.
    EventFrameAnalysis analysis;
    analysis.usable_mask.assign(300 * 300, 1);
    ProjectedCatalog reference;
    std::unordered_set<std::int32_t> ids;
    // The projected entry stores the index of its star, read from the size of the star list. It
    // must therefore be pushed before the star, or each index would be one too high.
    auto add = [&](int hr, double x, double y) {
        reference.projected.push_back(ProjectedStar{static_cast<int>(reference.stars.size()), x, y, 0.0});
        CatalogStar s;
        s.hr = hr;
        reference.stars.push_back(s);
        ids.insert(hr);
    };
    for (int k = 0; k < 4; ++k) add(k + 1, 20 + 10 * k, 20);     // cell 0
    for (int k = 0; k < 5; ++k) add(k + 11, 120 + 10 * k, 150);  // cell 4
    std::vector<StarObservation> obs = {Obs(1, 21, 21), Obs(2, 121, 151), Obs(3, 250, 20)};
    // Star 2 observed in cell 2 moves there.
    std::vector<StarMatch> matches = {Match(1, 1), Match(2, 11), Match(3, 2)};
    EventSolveFigures f;
    bool invariant = true;
    const bool covered = MeasureGridCoverage(reference, matches, obs, analysis, ids, 300, 300, 1, invariant, f);
    EXPECT_FALSE(invariant);
    EXPECT_EQ(f.eligible_star_count, 9);
    EXPECT_EQ(f.cell_eligible_counts[0], 3);
    EXPECT_EQ(f.cell_eligible_counts[2], 1);
    EXPECT_NEAR(f.cell_match_ratios[0], 1.0 / 3.0, 1e-15);
    EXPECT_EQ(f.cell_match_ratios[2], 1.0);
    EXPECT_EQ(f.cell_match_ratios[4], 0.2);
    // Cell 0 (1 of 3) is covered; cell 2 has a single star, cell 4 only 0.2.
    EXPECT_EQ(f.grid_cell_count, 1);
    EXPECT_FALSE(covered);  // one cell spans one row and one column

    EventSolveFigures g;
    // Observation 42 is not in the list, and such a match raises the invariant flag.
    EXPECT_FALSE(MeasureGridCoverage(reference, {Match(42, 1)}, obs, analysis, ids, 300, 300, 1, invariant, g));
    EXPECT_TRUE(invariant);
}

TEST(AppendMatchedCatalogStars, AppendsMissingAndSortsByHr) {
    const CatalogStar table[] = {{30, "", 1, 0, 1, 0, 0}, {10, "", 1, 0, 1, 0, 0}, {20, "", 1, 0, 1, 0, 0}};
    const CatalogView view{table, 3};
    // Star 30 is already present and also matched, so it must not be added twice. The table is
    // unsorted, which shows that the result is sorted by the call.
    std::vector<CatalogStar> stars = {table[0]};
    ASSERT_TRUE(AppendMatchedCatalogStars(view, {Match(1, 20), Match(2, 30), Match(3, 10)}, stars));
    ASSERT_EQ(stars.size(), 3u);
    EXPECT_EQ(stars[0].hr, 10);
    EXPECT_EQ(stars[2].hr, 30);
    EXPECT_FALSE(AppendMatchedCatalogStars(view, {Match(1, 99)}, stars));
}

}  // namespace
