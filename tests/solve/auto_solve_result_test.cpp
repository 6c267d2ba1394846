/*
 * Pins down four behaviours around an auto solve result: the status text, the ranking of two
 * results, the helpers for observation ids and matches, and the derivation of field width and
 * horizon position. The first two run tables of hand-built results against fixed answers. The
 * other two call the helpers step by step, and the horizon test reuses one result, so each of its
 * calls depends on the fields set before it.
 */
#include "solve/auto_solve_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <locale>
#include <string>
#include <vector>

#include "astro/time_coords.h"

namespace {

// With this facet 0.85 would print as 0,85, so a formatter that follows the global locale gives
// different text. The grouping of three would only show from 1000 upwards, which no figure in the
// table reaches.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Starts from a default result, so whatever the edit leaves alone keeps its default, and a table
// row can be built as one expression.
AutoSolveResult With(const std::function<void(AutoSolveResult&)>& edit) {
    AutoSolveResult r;
    edit(r);
    return r;
}

TEST(AutoSolveStatus, FormatsEveryHeadFigureAndTail) {
    struct Case {
        AutoSolveResult result;
        const char* expected;
    };
    const Case cases[] = {
        {AutoSolveResult{}, "Auto Solve failed"},
        {With([](AutoSolveResult& r) { r.detail = "输入图像无效"; }), "Auto Solve failed | 输入图像无效"},
        {With([](AutoSolveResult& r) {
             // An outcome outside the known range gets the same head as a plain failure.
             r.outcome = 7;
             r.detail = "outcome out of range";
         }),
         "Auto Solve failed | outcome out of range"},
        {With([](AutoSolveResult& r) {
             r.outcome = 1;
             r.crop = 0.85;
             r.anchors = 4;
             r.model = "blind";
             r.detail = "blind solve 成功，但 anchor 过少";
         }),
         "Auto Solve failed: no stable anchor fit | crop=0.85 anchors=4 model=blind | blind solve 成功，但 anchor "
         "过少"},
        {With([](AutoSolveResult& r) {
             r.outcome = 2;
             r.crop = 0.5;
             r.anchors = 14;
             r.stage1_rms_px = r.final_rms_px = 1.234;
             r.model = "pointing";
         }),
         "Auto Solve: Pointing OK, distortion skipped | crop=0.5 anchors=14 stage1=1.23px final=1.23px "
         "model=pointing"},
        {With([](AutoSolveResult& r) {
             // Anchors and both rms values stay at their defaults here, so their figures are
             // absent from the text instead of printing as zero.
             r.outcome = 2;
             r.crop = 0.65;
             r.model = "poly3r3";
             r.detail = "refine: RMS 过大";
         }),
         "Auto Solve: Pointing OK | crop=0.65 model=poly3r3 | refine: RMS 过大"},
        {With([](AutoSolveResult& r) {
             r.outcome = 3;
             r.crop = 0.55;
             r.anchors = 20;
             r.stage1_rms_px = 0.456;
             r.stage2_pairs = 250;
             // The nearest double to 0.185 lies just below it, so two decimals give 0.18, not
             // 0.19.
             r.final_rms_px = 0.185;
             r.model = "poly3";
             r.fell_back = true;
             // The fallback message takes the place of this detail in the tail.
             r.detail = "never shown with outcome 3";
         }),
         "Auto Solve: Distortion OK | crop=0.55 anchors=20 stage1=0.46px stage2+=250 final=0.18px model=poly3 | "
         "requested distortion model failed, fell back to Poly3+Radial"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatAutoSolveStatus(c.result), c.expected);

    // A decimal comma in the global locale changes nothing.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    std::vector<std::string> under_comma;
    for (const Case& c : cases) under_comma.push_back(FormatAutoSolveStatus(c.result));
    // The global locale is process-wide, so it goes back before any comparison can fail and before
    // later tests run.
    std::locale::global(previous);
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(under_comma[i], cases[i].expected);
}

TEST(AutoSolveRanking, FirstDecidingRuleWins) {
    struct Case {
        const char* name;
        AutoSolveResult candidate;
        AutoSolveResult best;
        bool better;
    };
    // Final rms comes before stage 1 rms in the arguments, matching the order in which the ranking
    // consults them.
    auto make = [](std::int32_t outcome, double final_rms, double stage1_rms, std::int32_t anchors) {
        AutoSolveResult r;
        r.outcome = outcome;
        r.final_rms_px = final_rms;
        r.stage1_rms_px = stage1_rms;
        r.anchors = anchors;
        return r;
    };
    // Outcome decides first, then final rms, stage 1 rms and anchors. For example, 1.4999995
    // against 1.5 differs by 5e-7, under the 1e-6 tolerance, so stage 1 decides: 0.9 beats 1.0,
    // while 1.1 loses even with 30 anchors against 6. A full tie returns false, so an equal
    // newcomer does not displace the current best.
    const Case cases[] = {
        {"outcome 1 beats a new record", make(1, 0, 0, 0), AutoSolveResult{}, true},
        {"outcome 7 ranks like 0", make(7, 0.1, 0.1, 30), make(0, 0.05, 0.05, 6), false},
        {"higher outcome wins despite worse rms", make(3, 5.0, 5.0, 6), make(2, 0.5, 0.5, 20), true},
        {"lower outcome loses", make(2, 0.1, 0.1, 30), make(3, 5.0, 5.0, 6), false},
        {"lower final rms", make(2, 1.0, 3.0, 6), make(2, 1.5, 1.0, 20), true},
        {"final rms within 1e-6 falls to stage 1", make(2, 1.4999995, 0.9, 6), make(2, 1.5, 1.0, 20), true},
        {"final rms within 1e-6, worse stage 1", make(2, 1.4999995, 1.1, 30), make(2, 1.5, 1.0, 6), false},
        {"final rms 0 on one side is not compared", make(2, 0.0, 0.9, 6), make(2, 1.5, 1.0, 6), true},
        {"all equal: more anchors", make(2, 1.0, 1.0, 13), make(2, 1.0, 1.0, 12), true},
        {"all equal: the earlier stays", make(2, 1.0, 1.0, 12), make(2, 1.0, 1.0, 12), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsBetterAutoSolveCandidate(c.candidate, c.best), c.better) << c.name;
}

TEST(AutoSolveResultHelpers, NextObservationIdAndMatchedObservations) {
    auto observations = [](std::vector<std::int32_t> ids) {
        std::vector<StarObservation> out;
        for (std::int32_t id : ids) {
            StarObservation o;
            o.id = id;
            // Tying x to the id lets a later check show that the position travels with the
            // observation.
            o.x = id * 10.0;
            out.push_back(o);
        }
        return out;
    };
    EXPECT_EQ(NextObservationId({}), 1);
    // The highest id counts, not the last one: 9 + 1 = 10, where the last would give 6.
    EXPECT_EQ(NextObservationId(observations({3, 9, 5})), 10);
    EXPECT_EQ(NextObservationId(observations({3, 2147483647})), 2147483647);  // no room, no overflow
    // Ids start at 1 even when the highest present is negative; -2 + 1 would give -1.
    EXPECT_EQ(NextObservationId(observations({-4, -2})), 1);

    const auto pool = observations({7, 2, 9, 4});
    const std::vector<StarMatch> matches = {
        {9, 100, 1.0, 0, 0}, {2, 101, 1.0, 0, 0}, {9, 102, 1.0, 0, 0}, {55, 103, 1.0, 0, 0}};
    // Id 9 is matched twice but collected once, 55 has no observation and is dropped, and 7 and 4
    // are unmatched. The result does not follow match order, where 9 comes first.
    const auto collected = CollectMatchedObservations(pool, matches);
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].id, 2);
    EXPECT_EQ(collected[1].id, 9);
    EXPECT_DOUBLE_EQ(collected[1].x, 90.0);
}

TEST(AutoSolveResultHelpers, FillCentreHorizon) {
    AutoSolveResult r;
    r.context = ProjectionContext{40.0 * astro::kDegToRad, 116.0 * astro::kDegToRad, 2460000.25, true};
    // These three values are markers: a zero scale must leave them untouched.
    r.fov_deg = 11.0;
    r.center_az_deg = 22.0;
    r.center_alt_deg = 33.0;
    r.solution.pointing.scale_x = 0.0;
    FillCentreHorizon(r, 1920);
    EXPECT_EQ(r.fov_deg, 11.0);
    EXPECT_EQ(r.center_az_deg, 22.0);
    EXPECT_EQ(r.center_alt_deg, 33.0);

    // The zenith of the station at that moment.
    const double lst = LocalSiderealAngle(r.context.jd, r.context.lon_rad);
    // A right ascension equal to the local sidereal angle means hour angle zero, and a declination
    // equal to the latitude then puts the centre overhead.
    r.solution.pointing.ra0_rad = lst;
    r.solution.pointing.dec0_rad = r.context.lat_rad;
    r.solution.pointing.scale_x = 60.0;
    FillCentreHorizon(r, 1920);
    // 1920 pixels / 60 pixels per degree = 32 degrees. Azimuth is not checked in this position
    // because it is undefined at the zenith.
    EXPECT_NEAR(r.fov_deg, 32.0, 1e-9);
    EXPECT_NEAR(r.center_alt_deg, 90.0, 1e-6);

    // Due south on the meridian, 30 degrees up.
    r.solution.pointing.dec0_rad = (40.0 - 60.0) * astro::kDegToRad;
    FillCentreHorizon(r, 1920);
    // Right ascension is still on the meridian, so altitude is 90 - (40 - (-20)) = 30 degrees, and
    // azimuth 180 shows that it counts from north.
    EXPECT_NEAR(r.center_alt_deg, 30.0, 1e-6);
    EXPECT_NEAR(r.center_az_deg, 180.0, 1e-6);
}

}  // namespace
