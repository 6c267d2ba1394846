/*
 * Checks how far two sky solutions disagree in pixels and how candidates are clustered from those
 * distances. The disagreement tests compare against closed-form geometry, and the small clustering
 * tests use hand-made matrices or known groups. The last two tests run random input through both
 * the production code and a literal reference and demand identical results. Where real solutions
 * are used, candidates go through Prepare, then BuildDisagreementMatrix, then
 * ClusterCandidateSolutions. Clusters hold positions in the entry list, not candidate ids.
 */
#include "recalibration/solution_clustering.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "consensus_night.h"
#include "recalibration/event_solve_helpers.h"
#include "recalibration/residual_statistics.h"
#include "literal_consensus.h"

namespace {

using namespace consensus_night;

// The working data of one night, filled from top to bottom. An entry refers to its candidate by
// pointer, so candidates must not grow or be reordered once the entries exist.
struct Night {
    std::vector<NightConsensusCandidate> candidates;
    std::vector<ConsensusEntry> entries;
    ProjectionContext context;
    NightConsensusResult result;
};

// Ids 1.. in the given order, one event each, 40 min apart.
void Prepare(Night& night) {
    // A failed ASSERT leaves just this helper; the calling test is marked as failed but runs on.
    ASSERT_TRUE(PrepareConsensusEntries(night.candidates, Base(), Station(), EventRecalibrationConfig{}, night.result,
                                        night.entries, night.context))
        << night.result.reason;
}

TEST(SolutionDisagreement, UnchangedCameraOverANightAgreesAndFormsOneCluster) {
    const CalibrationSnapshot base = Base();
    Night night;
    // Eight solutions 2400 s apart span 4 h 40 min. The mount has not turned, so the sky's motion
    // between the times must cancel out and leave less than 1e-6 px in the matrix.
    for (int k = 0; k < 8; ++k) {
        night.candidates.push_back(Candidate(base, k + 1, k + 1, kNightStart + 2400.0 * k, 0.0));
    }
    Prepare(night);
    DistanceMatrix distances;
    ASSERT_TRUE(BuildDisagreementMatrix(night.entries, night.context, kWidth, kHeight, distances));
    for (double d : distances.values) EXPECT_LT(d, 1e-6);
    std::vector<CandidateCluster> clusters;
    ClusterCandidateSolutions(night.entries, distances, 3.0, clusters);
    ASSERT_EQ(clusters.size(), 1u);
    EXPECT_EQ(clusters[0].size(), 8u);
}

TEST(SolutionDisagreement, RollBetweenTwoSolutionsOfOneTimeMovesTheFarthestCorner) {
    const CalibrationSnapshot base = Base();
    const double t = kNightStart + 3600.0;
    // A roll turns the image about its centre, so a corner at distance r moves along an arc and
    // its shift is the chord 2 r sin(phi/2). For phi = 0.2 that is 0.19967 r rather than 0.2 r, a
    // gap far wider than the tolerance.
    const double r = std::hypot(kWidth * 0.5, kHeight * 0.5);
    for (double phi : {1e-4, 0.01, 0.2}) {
        const SkyFitSolution a = MountedSolution(base, t, 0.0);
        const SkyFitSolution b = MountedSolution(base, t, phi);
        // The measurement raises this value instead of overwriting it, so it has to start at 0 to
        // give the disagreement of this pair alone.
        double d = 0.0;
        ASSERT_TRUE(MeasureSolutionDisagreement(a, b, ContextAt(t), kWidth, kHeight, d));
        EXPECT_NEAR(d, 2.0 * r * std::sin(phi / 2.0), 1e-6) << phi;
        double reverse = 0.0;
        ASSERT_TRUE(MeasureSolutionDisagreement(b, a, ContextAt(t), kWidth, kHeight, reverse));
        EXPECT_NEAR(reverse, d, 1e-6);
        // The running maximum is only ever raised.
        double raised = 1e6;
        ASSERT_TRUE(MeasureSolutionDisagreement(a, b, ContextAt(t), kWidth, kHeight, raised));
        EXPECT_EQ(raised, 1e6);
    }
}

// The per-event shift check and the consensus measure on the same five
// points: a roll between the carried base and a candidate leaves the centre
// and moves the farthest corner by the chord, and the larger of both shifts
// is the disagreement of the pair in that direction, bit for bit.
TEST(SolutionDisagreement, CalibrationShiftMeasuresTheSamePoints) {
    CalibrationSnapshot base = Base();
    const double t = kNightStart + 5400.0;
    for (const auto& [width, height] : {std::pair{kWidth, kHeight}, std::pair{1, 1}}) {
        // MeasureCalibrationShift takes no size argument, so the size is set on the base;
        // MeasureSolutionDisagreement gets the same one as arguments. At 1 x 1 the corner distance
        // is 0.7071, and a roll of 0.2 moves it by 0.1412 px.
        base.width = width;
        base.height = height;
        const ProjectionContext context = ContextAt(t);
        SkyFitSolution carried;
        ASSERT_TRUE(CarryCalibrationToEventTime(base, t, context, carried));
        const double r = std::hypot(width * 0.5, height * 0.5);
        for (double phi : {0.0, 1e-4, 0.01, 0.2}) {
            SkyFitSolution candidate = carried;
            candidate.pointing.roll_rad += phi;
            double centre = -1.0;
            // Starting at -1 makes an output that was left unwritten fail even for phi = 0, where
            // the expected shift is 0.
            double edge = -1.0;
            ASSERT_TRUE(MeasureCalibrationShift(base, candidate, context, centre, edge)) << phi;
            EXPECT_LT(centre, 1e-6) << phi;
            EXPECT_NEAR(edge, 2.0 * r * std::sin(phi / 2.0), 1e-6) << width << " " << phi;
            double d = 0.0;
            ASSERT_TRUE(MeasureSolutionDisagreement(carried, candidate, context, width, height, d));
            EXPECT_EQ(std::max(centre, edge), d) << width << " " << phi;
        }
    }
}

TEST(SolutionDisagreement, PlaceBeyondTheProjectableConeFailsTheMeasurement) {
    const CalibrationSnapshot base = Base();
    const double t = kNightStart;
    const SkyFitSolution a = MountedSolution(base, t, 0.0);
    SkyFitSolution b = a;
    // Half a turn in right ascension with the declination negated is the opposite point of the
    // sky, so the two views share no direction. The call must report failure rather than a large
    // distance.
    b.pointing.ra0_rad = std::fmod(a.pointing.ra0_rad + M_PI, 2.0 * M_PI);
    b.pointing.dec0_rad = -a.pointing.dec0_rad;
    double d = 0.0;
    EXPECT_FALSE(MeasureSolutionDisagreement(a, b, ContextAt(t), kWidth, kHeight, d));
}

TEST(SolutionClustering, GroupsBuiltAtChosenTurnsClusterAsBuilt) {
    const CalibrationSnapshot base = Base();
    // Ids interleave the groups; rolls 0, 0.02 and 0.05 rad are 15 and 37 px apart at the corners.
    const double turns[] = {0.0, 0.02, 0.05, 0.0, 0.05, 0.02, 0.05, 0.0, 0.05};
    Night night;
    for (int k = 0; k < 9; ++k) {
        // The tiny extra turn keeps members of a group from being identical. At most 8e-6 rad, it
        // moves a corner by about 0.006 px, far below the radius of 3.
        night.candidates.push_back(Candidate(base, 10 + k, k, kNightStart + 900.0 * k, turns[k] + 1e-6 * k));
    }
    Prepare(night);
    DistanceMatrix distances;
    ASSERT_TRUE(BuildDisagreementMatrix(night.entries, night.context, kWidth, kHeight, distances));
    std::vector<CandidateCluster> clusters;
    ClusterCandidateSolutions(night.entries, distances, 3.0, clusters);
    // Puts the larger cluster first, which the expected list relies on. The sizes are 4, 3 and 2,
    // so the later tie-breaks are not reached here.
    std::sort(clusters.begin(), clusters.end(), CompareClusters(night.entries));
    const std::vector<CandidateCluster> expected = {{2, 4, 6, 8}, {0, 3, 7}, {1, 5}};
    EXPECT_EQ(clusters, expected);
}

// Enough for clustering from a hand-made matrix, where the distances are given and the ids settle
// ties.
std::vector<NightConsensusCandidate> IdOnlyCandidates(const std::vector<int>& ids) {
    std::vector<NightConsensusCandidate> out;
    for (int id : ids) {
        NightConsensusCandidate c;
        c.id = id;
        out.push_back(c);
    }
    return out;
}

std::vector<ConsensusEntry> EntriesOf(const std::vector<NightConsensusCandidate>& candidates) {
    std::vector<ConsensusEntry> entries(candidates.size());
    // Stores addresses inside the argument, so the caller's vector must outlive the entries and
    // must not reallocate.
    for (std::size_t i = 0; i < candidates.size(); ++i) entries[i].candidate = &candidates[i];
    return entries;
}

TEST(SolutionClustering, RadiusAndCompleteLinkage) {
    struct Case {
        const char* name;
        std::vector<double> upper;  // d01, d02, d12
        std::vector<CandidateCluster> expected;
    };
    // The next double after 3.0. It shows that the radius itself is inclusive and gets no
    // tolerance, unlike the comparison between two linkages.
    const double above = std::nextafter(3.0, 4.0);
    // Complete linkage takes the largest distance between members. In the third case 1 and 2 merge
    // first at 2.0; entry 0 is then max(2.5, 4.0) = 4.0 away from them, beyond 3.0, and stays
    // alone. In the fourth both pairs are at 2.0, so ids 4 and 8 win over 8 and 9. An excess of
    // 0.9e-9 still counts as that tie, while 1.1e-9 lets the pair at 2.0 go first.
    const Case cases[] = {
        {"at the radius merges", {3.0, 9.0, 9.0}, {{0, 1}, {2}}},
        {"just above stays apart", {above, 9.0, 9.0}, {{0}, {1}, {2}}},
        {"a and c never together; b joins the closer", {2.5, 4.0, 2.0}, {{0}, {1, 2}}},
        {"equal linkages: smaller ids first", {2.0, 4.0, 2.0}, {{0, 1}, {2}}},
        {"within 1e-9 counts as equal", {2.0 + 0.9e-9, 4.0, 2.0}, {{0, 1}, {2}}},
        {"beyond 1e-9 the smaller wins", {2.0 + 1.1e-9, 4.0, 2.0}, {{0}, {1, 2}}},
    };
    const auto candidates = IdOnlyCandidates({4, 8, 9});
    const auto entries = EntriesOf(candidates);
    for (const Case& c : cases) {
        DistanceMatrix m;
        m.Reset(3);
        m.At(0, 1) = m.At(1, 0) = c.upper[0];
        m.At(0, 2) = m.At(2, 0) = c.upper[1];
        m.At(1, 2) = m.At(2, 1) = c.upper[2];
        std::vector<CandidateCluster> clusters;
        ClusterCandidateSolutions(entries, m, 3.0, clusters);
        EXPECT_EQ(clusters, c.expected) << c.name;
    }
    DistanceMatrix one;
    one.Reset(1);
    std::vector<CandidateCluster> clusters;
    // The temporary candidates live until the end of this full expression, so the entry's pointer
    // stays valid during the call.
    ClusterCandidateSolutions(EntriesOf(IdOnlyCandidates({5})), one, 3.0, clusters);
    EXPECT_EQ(clusters, (std::vector<CandidateCluster>{{0}}));
}

TEST(SolutionClustering, CompareClustersBySizeThenBestRmsThenSmallestId) {
    auto candidates = IdOnlyCandidates({1, 2, 3, 4, 5});
    const double rms[] = {0.7, 0.5, 0.5, 0.6, 0.9};
    for (int i = 0; i < 5; ++i) candidates[i].figures.validation_rms_px = rms[i];
    const auto entries = EntriesOf(candidates);
    const CompareClusters before(entries);
    // Size outranks quality: three members with a best RMS of 0.6 come before two with 0.5.
    EXPECT_TRUE(before({0, 4, 3}, {1, 2}));
    EXPECT_TRUE(before({2}, {0}));  // 0.5 < 0.7
    EXPECT_TRUE(before({1}, {2}));  // equal RMS: id 2 < 3
    EXPECT_FALSE(before({2}, {1}));
    // An empty cluster gives the neutral values of a minimum, so it ranks behind a real one on
    // either key.
    EXPECT_EQ(ClusterMinCandidateId(entries, {}), INT_MAX);
    EXPECT_TRUE(std::isinf(ClusterMinValidationRms(entries, {})));
}

// Linkage values on a grid of half the tie tolerance, so ties, near-ties and
// chains of them are common; some matrices spread widely.
TEST(SolutionClustering, EqualsLiteralReferenceOnTieMatrices) {
    std::mt19937 rng(28);
    for (int trial = 0; trial < 300; ++trial) {
        // From 2 to 64 entries. The ids below rise strictly with gaps of 1 to 3, so id order and
        // index order agree.
        const int n = 2 + static_cast<int>(rng() % 63);
        std::vector<int> ids;
        int id = static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) ids.push_back(id += 1 + static_cast<int>(rng() % 3));
        const auto candidates = IdOnlyCandidates(ids);
        const auto entries = EntriesOf(candidates);
        const double base = (trial % 3 == 0) ? 0.0 : 1.0;
        // Linkages take up to 8 levels, 0.5e-9 apart. Ties within 1e-9 are not transitive: 0 ties
        // with 1e-9 and 1e-9 with 2e-9, but 0 does not tie with 2e-9. The outcome then depends on
        // the exact order of comparison, which the fast version has to reproduce.
        const int steps = 1 + static_cast<int>(rng() % 8);
        DistanceMatrix m;
        m.Reset(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n; ++j) {
                // Every fourth matrix spreads its linkages widely instead.
                const double v = trial % 4 == 3 ? 6.0 * std::generate_canonical<double, 53>(rng)
                                                : base + 0.5e-9 * static_cast<double>(rng() % steps);
                m.At(i, j) = m.At(j, i) = v;
            }
        }
        // Drawn from the same grid, so the radius often equals a linkage exactly. It can be as low
        // as the smallest level or one step above the highest.
        const double radius = trial % 4 == 3 ? 3.0 : base + 0.5e-9 * static_cast<double>(rng() % (steps + 1));
        std::vector<CandidateCluster> literal;
        LiteralClusterCandidateSolutions(entries, m, radius, literal);
        std::vector<CandidateCluster> fast;
        ClusterCandidateSolutions(entries, m, radius, fast);
        ASSERT_EQ(fast, literal) << "trial " << trial;
    }
}

TEST(SolutionClustering, EqualsLiteralReferenceOnRandomNights) {
    const CalibrationSnapshot base = Base();
    std::mt19937 rng(2826);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 24; ++trial) {
        const int n = 3 + static_cast<int>(rng() % 62);
        const int groups = 1 + static_cast<int>(rng() % 4);
        std::vector<double> centres;
        // Group centres lie within 0.015 rad of zero and members within 0.002 rad of their centre.
        // With a radius of 1 to 7 px, groups may stay apart, touch or split.
        for (int g = 0; g < groups; ++g) centres.push_back(0.03 * (unit(rng) - 0.5));
        std::vector<NightConsensusCandidate> candidates;
        for (int k = 0; k < n; ++k) {
            const double turn = centres[rng() % groups] + 0.004 * (unit(rng) - 0.5);
            const double time = kNightStart + 20000.0 * unit(rng) + 1.0;
            const int id = static_cast<int>(rng() % 500);
            NightConsensusCandidate c =
                Candidate(base, id, static_cast<int>(rng() % 1000), time, turn, 0.3 + 0.2 * unit(rng));
            c.solution.pointing.dec0_rad += 0.002 * (unit(rng) - 0.5);
            // Few distinct counts make equal figures common, so the selection has to fall back on
            // its later tie-breaks.
            c.figures.grid_cell_count = 4 + static_cast<int>(rng() % 3);
            c.figures.inlier_count = 20 + static_cast<int>(rng() % 3);
            candidates.push_back(c);
        }
        // Unique ids; the events may repeat.
        std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
        // unique drops just adjacent repeats, hence the sort by id before it. The night can end up
        // with fewer than n candidates.
        candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                     [](const auto& a, const auto& b) { return a.id == b.id; }),
                         candidates.end());
        // Undoes the id order, so the selection cannot lean on sorted input.
        std::shuffle(candidates.begin(), candidates.end(), rng);
        EventRecalibrationConfig settings;
        settings.cluster_radius_px = 1.0 + 6.0 * unit(rng);
        settings.cluster_majority = 0.3 + 0.5 * unit(rng);
        settings.min_span_minutes = static_cast<int>(rng() % 60);

        DistanceMatrix literal_matrix;
        const NightConsensusResult literal =
            LiteralSelectNightConsensus(candidates, base, Station(), settings, literal_matrix);
        const NightConsensusResult fast = SelectNightConsensus(candidates, base, Station(), settings);
        EXPECT_EQ(fast.reason, literal.reason) << trial;
        EXPECT_EQ(fast.selected_candidate_id, literal.selected_candidate_id) << trial;
        EXPECT_EQ(fast.cluster_ids, literal.cluster_ids) << trial;

        if (literal_matrix.n == 0) continue;  // ended before measuring
        // SelectNightConsensus does not return its matrix, so the preparation and measurement are
        // repeated here to compare the distances themselves.
        Night night;
        night.candidates = candidates;
        ASSERT_TRUE(PrepareConsensusEntries(night.candidates, base, Station(), settings, night.result, night.entries,
                                            night.context));
        DistanceMatrix fast_matrix;
        ASSERT_TRUE(BuildDisagreementMatrix(night.entries, night.context, kWidth, kHeight, fast_matrix));
        // Must hold before the memcmp, which takes its length from the fast matrix and would
        // otherwise read past a smaller reference.
        ASSERT_EQ(fast_matrix.n, literal_matrix.n);
        // Comparing bytes is stricter than comparing values: even 0.0 against -0.0 would fail.
        EXPECT_EQ(0, std::memcmp(fast_matrix.values.data(), literal_matrix.values.data(),
                                 fast_matrix.values.size() * sizeof(double)))
            << trial;
    }
}

}  // namespace
