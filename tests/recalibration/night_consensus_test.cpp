/*
 * Checks how a night's candidate solutions are grouped and how one of them is chosen, or why none
 * is. Synthetic groups differ by roll, so their members agree within a group and not across
 * groups, and each case edits the list or the settings before the selection runs. The order of the
 * checks shows in the outcomes: a bad base or candidate ends the run with no cluster numbers,
 * while a failed majority, conflict or time span still reports them. Smaller tests cover cluster
 * numbering, the base and station checks, and the median time.
 */
#include "recalibration/night_consensus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "consensus_night.h"

namespace {

using namespace consensus_night;

// Groups of candidates at rolls 0.02 rad apart (15 px at the corners); ids
// from 1 in group order, one event each, 300 s apart.
std::vector<NightConsensusCandidate> Groups(const CalibrationSnapshot& base, const std::vector<int>& sizes) {
    std::vector<NightConsensusCandidate> out;
    int id = 1;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        for (int k = 0; k < sizes[g]; ++k, ++id) {
            // The id keeps counting across groups: sizes {3, 3} give ids 1 to 3 at roll 0 and 4 to
            // 6 at roll 0.02. Edits index the list by position, so c[4] is the candidate with id
            // 5.
            out.push_back(Candidate(base, id, 100 + id, kNightStart + 300.0 * (id - 1), 0.02 * g));
        }
    }
    return out;
}

using Edit = std::function<void(std::vector<NightConsensusCandidate>&, EventRecalibrationConfig&)>;

// Moves the first candidates to new times, in seconds after the night's start. The solution is
// rebuilt for each time, as it depends on the time of the event; changing the time alone would
// make the candidates disagree. The roll is set to 0, which suits the first group. There may be no
// more offsets than candidates.
void Times(std::vector<NightConsensusCandidate>& c, std::initializer_list<double> offsets) {
    std::size_t i = 0;
    for (double o : offsets) {
        c[i].event_time = kNightStart + o;
        c[i].solution = MountedSolution(Base(), c[i].event_time, 0.0);
        ++i;
    }
}

// Sets the RMS of the first candidates and gives them the same p90 and maximum, so these do not
// decide between them unless a case changes one afterwards. The list must not be longer than the
// candidates.
void Rms(std::vector<NightConsensusCandidate>& c, std::initializer_list<double> values) {
    std::size_t i = 0;
    for (double v : values) {
        c[i].figures.validation_rms_px = v;
        c[i].figures.validation_p90_px = 1.0;
        c[i].figures.validation_max_px = 2.0;
        ++i;
    }
}

TEST(SelectNightConsensus, OutcomesOfTheNight) {
    // One night: the group sizes, the edit made to them, and the outcome. A selected of -1 means
    // that no candidate was chosen.
    struct Case {
        const char* name;
        std::vector<int> groups;
        Edit edit;
        const char* reason;
        int selected;
        std::size_t cluster_entries;  // 0: empty
    };
    const Edit none = [](auto&, auto&) {};
    // A second group of 3 in 6 or 3 in 7 is a conflict, while 2 in 6 or 3 in 10 is not. Share
    // alone does not make a majority: 2 of 3 is the same share as the passing 4 of 6, yet it
    // fails.
    const Case cases[] = {
        {"empty night", {}, none, "insufficient_candidates", -1, 0},
        {"3+3 of 6 conflict", {3, 3}, none, "conflicting_clusters", -1, 6},
        {"4+3 of 7 conflict", {4, 3}, none, "conflicting_clusters", -1, 7},
        {"4+2 of 6 passes", {4, 2}, none, "selected", 1, 6},
        {"5+3 of 10 lacks majority", {5, 3, 2}, none, "no_majority_cluster", -1, 10},
        {"2 of 3 lacks majority", {2, 1}, none, "no_majority_cluster", -1, 3},
        {"majority 0.5: 3+3 no conflict, better RMS dominates",
         {3, 3},
         [](auto& c, auto& s) {
             // At 0.5 both groups of three reach the majority, so the better RMS has to decide. Id
             // 5 brings its group forward and is then chosen from it.
             s.cluster_majority = 0.5;
             c[4].figures.validation_rms_px = 0.4;
         },
         "selected",
         5,
         6},
        {"majority 0.5: equal RMS, smaller id dominates",
         {3, 3},
         [](auto&, auto& s) { s.cluster_majority = 0.5; },
         "selected",
         1,
         6},
        {"span exactly the minimum",
         {3},
         [](auto& c, auto&) {
             // The span runs from the first event to the last: 600 s meets the default minimum
             // exactly, and 599 s in the next case does not.
             Times(c, {0, 300, 600});
         },
         "selected",
         1,
         3},
        {"span a second short",
         {3},
         [](auto& c, auto&) {
             Times(c, {0, 300, 599});
         },
         "insufficient_time_span",
         -1,
         3},
        {"no minimum span",
         {3},
         [](auto& c, auto& s) {
             s.min_span_minutes = 0;
             Times(c, {0, 1, 2});
         },
         "selected",
         1,
         3},
        {"only members within 0.1 of the best are eligible",
         {3},
         [](auto& c, auto&) {
             // The best RMS is 0.50, so 0.59 is within reach and 0.61 is not. The third candidate
             // has the most cells and would win if the RMS limit were applied after the ranking.
             Rms(c, {0.50, 0.59, 0.61});
             c[2].figures.grid_cell_count = 9;
         },
         "selected",
         1,
         3},
        {"more cells win",
         {3},
         [](auto& c, auto&) {
             // Among the eligible, cell count comes before RMS: the second candidate wins with 7
             // cells although its RMS is 0.09 worse. The next two cases leave the cells equal and
             // go on to inliers, then p90.
             Rms(c, {0.50, 0.59, 0.61});
             c[1].figures.grid_cell_count = 7;
         },
         "selected",
         2,
         3},
        {"equal cells: more inliers win",
         {3},
         [](auto& c, auto&) {
             Rms(c, {0.50, 0.59, 0.61});
             c[1].figures.inlier_count = 26;
         },
         "selected",
         2,
         3},
        {"equal inliers: smaller p90 wins",
         {3},
         [](auto& c, auto&) {
             Rms(c, {0.50, 0.59, 0.61});
             c[1].figures.validation_p90_px = 0.9;
         },
         "selected",
         2,
         3},
        {"one event counts once",
         {4},
         [](auto& c, auto&) {
             // Ids 1 and 2 now belong to one event, and the one with the lower RMS stands for it.
             // The other gets no cluster number, hence three entries from four candidates.
             c[1].event_id = c[0].event_id;
             c[1].figures.validation_rms_px = 0.4;
         },
         "selected",
         2,
         3},
        {"duplicate id", {3}, [](auto& c, auto&) { c[2].id = c[0].id; }, "invalid_candidate", -1, 0},
        {"another image size", {4}, [](auto& c, auto&) { c[3].image_width += 2; }, "resolution_mismatch", -1, 0},
        {"another root",
         {3},
         [](auto& c, auto&) { c[1].root_fingerprint[0] = '1'; },
         "root_fingerprint_mismatch",
         -1,
         0},
        {"scale_x off by the last bit",
         {3},
         [](auto& c, auto&) {
             // Scale is compared with the base exactly, not within a tolerance: the neighboring
             // double is already refused.
             auto& s = c[2].solution.pointing.scale_x;
             s = std::nextafter(s, 1e9);
         },
         "fixed_solution_mismatch",
         -1,
         0},
        {"a place beyond the projectable cone",
         {3},
         [](auto& c, auto&) {
             // Turns the pointing to the opposite point of the sky. Both angles stay within their
             // valid ranges, so the refusal has to come from the projection, which cannot show a
             // place that far from the base.
             auto& p = c[1].solution.pointing;
             p.ra0_rad = std::fmod(p.ra0_rad + std::numbers::pi, 2.0 * std::numbers::pi);
             p.dec0_rad = -p.dec0_rad;
         },
         "invalid_candidate",
         -1,
         0},
        {"bad figures", {3}, [](auto& c, auto&) { c[0].figures.inlier_count = 99; }, "invalid_candidate", -1, 0},
        {"bad settings", {3}, [](auto&, auto& s) { s.cluster_majority = 1.5; }, "invalid_config", -1, 0},
    };
    const CalibrationSnapshot base = Base();
    for (const Case& c : cases) {
        std::vector<NightConsensusCandidate> candidates = Groups(base, c.groups);
        // New settings for each case, so an edit such as a lower majority does not reach the next
        // one.
        EventRecalibrationConfig settings;
        c.edit(candidates, settings);
        // Any order of the list gives the same outcome.
        std::reverse(candidates.begin(), candidates.end());
        const NightConsensusResult r = SelectNightConsensus(candidates, base, Station(), settings);
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(r.selected_candidate_id, c.selected) << c.name;
        EXPECT_EQ(r.cluster_ids.size(), c.cluster_entries) << c.name;
    }
}

// Cluster numbers follow rank, not the order of ids: the group of four, ids 3 to 6, becomes 0, the
// pair becomes 1 and the single candidate 2. Within the leading group all figures are equal, so
// the smallest id, 3, is chosen.
TEST(SelectNightConsensus, ClusterNumbersFollowTheRanking) {
    const CalibrationSnapshot base = Base();
    const std::vector<NightConsensusCandidate> candidates = Groups(base, {2, 4, 1});
    EventRecalibrationConfig settings;
    // 4 / 7 is about 0.57, enough for this setting.
    settings.cluster_majority = 0.5;  // 4 of 7
    const NightConsensusResult r = SelectNightConsensus(candidates, base, Station(), settings);
    EXPECT_EQ(r.reason, "selected");
    EXPECT_EQ(r.selected_candidate_id, 3);
    const std::unordered_map<int, int> expected = {{1, 1}, {2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 2}};
    EXPECT_EQ(r.cluster_ids, expected);
}

TEST(SelectNightConsensus, BaseAndStationChecks) {
    struct Case {
        const char* name;
        std::function<void(CalibrationSnapshot&, StationCfg&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {"sound", [](auto&, auto&) {}, "selected"},
        {"no fingerprint", [](auto& b, auto&) { b.root_fingerprint.clear(); }, "invalid_base"},
        {"not converged", [](auto& b, auto&) { b.solution.converged = false; }, "invalid_base"},
        {"zero degree scale", [](auto& b, auto&) { b.solution.pointing.f_scale_px_per_deg = 0.0; }, "invalid_base"},
        {"negative rms", [](auto& b, auto&) { b.solution.rms_px = -0.1; }, "invalid_base"},
        {"latitude beyond the pole", [](auto&, auto& s) { s.latitude = 90.5f; }, "invalid_station"},
        {"altitude not finite", [](auto&, auto& s) { s.altitude = NAN; }, "invalid_station"},
    };
    for (const Case& c : cases) {
        CalibrationSnapshot base = Base();
        StationCfg station = Station();
        // The candidates are made before the edit and keep the sound values. Clearing the base's
        // fingerprint therefore makes the two differ, yet the reason is invalid_base: the base is
        // checked before candidates are compared with it.
        const std::vector<NightConsensusCandidate> candidates = Groups(base, {3});
        c.edit(base, station);
        EXPECT_EQ(SelectNightConsensus(candidates, base, station, EventRecalibrationConfig{}).reason, c.reason)
            << c.name;
    }
}

// The times are unsorted on purpose of the check: sorted they are 10, 20, 30, 40, so the median is
// 25. pop_back removes 20, the last in the list, which leaves 30 in the middle.
TEST(NightConsensusHelpers, MedianAndConfig) {
    std::vector<NightConsensusCandidate> c(4);
    const double times[] = {40.0, 10.0, 30.0, 20.0};
    for (int i = 0; i < 4; ++i) c[i].event_time = times[i];
    EXPECT_EQ(MedianEventTime(c), 25.0);
    c.pop_back();
    EXPECT_EQ(MedianEventTime(c), 30.0);

    EventRecalibrationConfig s;
    EXPECT_TRUE(IsValidConsensusConfig(s));
    // A majority of 1.0, full agreement, is still a valid setting, so the refusal below is due to
    // min_candidates alone: two candidates are too few to ask for.
    s.cluster_majority = 1.0;
    EXPECT_TRUE(IsValidConsensusConfig(s));
    s.min_candidates = 2;
    EXPECT_FALSE(IsValidConsensusConfig(s));
}

}  // namespace
