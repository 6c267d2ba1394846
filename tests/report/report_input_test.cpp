// The report record built from a promoted candidate's row, and the strict
// reader of its solution text.
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "astro/skyfit_json.h"
#include "report/candidate_solution.h"
#include "report/report_input_builder.h"
#include "report_fixture.h"
#include "temp_dir.h"

using nlohmann::json;
using namespace report_fixture;

namespace {

// Skips the image because these tests only read the row; its path is still filled in. The name
// "event" is what the expected paths below are built on.
Fixture RowOnly(const std::string& folder) {
    FixtureOptions options;
    options.write_png = false;
    return MakeFixture(folder, "event", options);
}

TEST(ReportInput, CopiesTheRowIntoTheRecord) {
    TempDir dir;
    const Fixture f = RowOnly(dir.path());
    // Deliberately differs from the fixture's station, to show that the record takes the station
    // passed in.
    StationCfg station;
    station.id = 3;
    station.name = "Roof";
    AstrometryReportInput in;
    // Starts with old text so that the check below proves success clears it.
    std::string error = "stale";
    ASSERT_TRUE(BuildAstrometryReportInput(station, f.candidate, kNightId, kRootFingerprint, &in, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(in.event_image_path, dir / "event.png");
    EXPECT_EQ(in.report_image_path, dir / "event.astrometry.png");
    EXPECT_EQ(in.report_json_path, dir / "event.astrometry.json");
    // The parts after the prefix are the night, the candidate id and the root fingerprint, joined
    // by colons.
    EXPECT_EQ(in.report_identity, "event-recalibration-v1:7:42:root-fp-0123");
    EXPECT_EQ(in.image_width, 1920);
    EXPECT_EQ(in.event_time, kEventTime);
    EXPECT_EQ(in.station.name, "Roof");
    // Exact equality holds because f.solution was itself parsed from the same stored text.
    EXPECT_EQ(in.solution.pointing.ra0_rad, f.solution.pointing.ra0_rad);
    EXPECT_EQ(in.solution.distortion.params_rev_x, f.solution.distortion.params_rev_x);
    ASSERT_EQ(in.matches.size(), in.residuals.size());
    ASSERT_FALSE(in.matches.empty());
    // Both numbers come from the one stored residual_px, so they must be identical.
    EXPECT_EQ(in.residuals[0].radial_err_px, in.matches[0].residual_px);
    for (const StarObservation& o : in.observations) {
        EXPECT_TRUE(o.manual);
        EXPECT_FALSE(o.locked);
        // The stored text has no magnitude, so this is the default for an unknown one.
        EXPECT_EQ(o.mag, 99.0);
        EXPECT_EQ(o.peak, 0.0);  // not stored with a candidate
    }
}

TEST(ReportInput, MismatchLeavesTheRecordAlone) {
    TempDir dir;
    const Fixture f = RowOnly(dir.path());
    struct Case {
        const char* name;
        std::function<void(CameraAutoCalibrationCandidate&, int&, std::string&)> change;
    };
    // Each case breaks one condition. The negative night is set in the row and in the argument
    // alike, so the two still agree and only the sign can cause the refusal.
    const Case cases[] = {
        {"other night", [](auto& c, int&, std::string&) { c.night_id = 8; }},
        {"negative night", [](auto& c, int& night, std::string&) { night = c.night_id = -1; }},
        {"negative id", [](auto& c, int&, std::string&) { c.id = -1; }},
        {"no image", [](auto& c, int&, std::string&) { c.image_path.clear(); }},
        {"no width", [](auto& c, int&, std::string&) { c.image_width = 0; }},
        {"no height", [](auto& c, int&, std::string&) { c.image_height = 0; }},
        {"no root", [](auto&, int&, std::string& root) { root.clear(); }},
    };
    for (const Case& c : cases) {
        CameraAutoCalibrationCandidate row = f.candidate;
        int night = kNightId;
        std::string root = kRootFingerprint;
        c.change(row, night, root);
        AstrometryReportInput in;
        // A marker that would disappear if the builder wrote to the record before finishing its
        // checks.
        in.report_identity = "untouched";
        std::string error;
        EXPECT_FALSE(BuildAstrometryReportInput(f.station, row, night, root, &in, &error)) << c.name;
        EXPECT_EQ(error, "report_input_mismatch") << c.name;
        EXPECT_EQ(in.report_identity, "untouched") << c.name;
    }
    // The row is valid here, so the missing record alone causes the refusal. The null error
    // pointer must be tolerated as well.
    EXPECT_FALSE(BuildAstrometryReportInput(f.station, f.candidate, kNightId, kRootFingerprint, nullptr, nullptr));
}

// Edits one stored element of the details text.
std::string EditDetails(const std::string& text, const std::function<void(json&)>& edit) {
    // Editing the parsed document and dumping it again keeps the syntax valid, so the cases
    // exercise missing keys, types and limits rather than broken text.
    json doc = json::parse(text);
    edit(doc);
    return doc.dump();
}

TEST(ReportInput, StoredTextsAreReadStrictly) {
    TempDir dir;
    const Fixture f = RowOnly(dir.path());
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        bool accepted;
        std::function<void(const AstrometryReportInput&)> check = {};
    };
    // Missing keys, wrong types and numbers that do not fit are refused: 4294967296 is 2^32 and
    // would wrap to 0 in 32 bits, and 1e300 has no finite float value. Conversions that do fit are
    // accepted: 255.9 is cut to 255, not rounded to 256, and true reads as 1. Optional keys such
    // as peak are taken when present, and empty lists are valid. The limit is inclusive, so 100000
    // elements pass and 100001 fail.
    const std::vector<Case> cases = {
        {"no catalog", [](json& d) { d.erase("catalog"); }, false},
        {"catalog without color", [](json& d) { d["catalog"][0].erase("color"); }, false},
        {"catalog name a number", [](json& d) { d["catalog"][0]["name"] = 5; }, false},
        {"observation without snr", [](json& d) { d["observations"][0].erase("snr"); }, false},
        {"observation id out of int32", [](json& d) { d["observations"][0]["id"] = 4294967296.0; }, false},
        {"match id a string", [](json& d) { d["matches"][0]["obs_id"] = "1"; }, false},
        {"matches not an array", [](json& d) { d["matches"] = json::object(); }, false},
        {"magnitude beyond float", [](json& d) { d["catalog"][0]["mag"] = 1e300; }, false},
        // Refused while parsing, even in a list the report does not read.
        {"array over the element limit", [](json& d) { d["validation_flags"] = std::vector<int>(100001, 0); }, false},
        {"array at the element limit", [](json& d) { d["validation_flags"] = std::vector<int>(100000, 0); }, true},
        {"observation with peak", [](json& d) { d["observations"][0]["peak"] = 12.5; }, true,
         [](const auto& in) { EXPECT_EQ(in.observations[0].peak, 12.5); }},
        {"fractional color", [](json& d) { d["catalog"][0]["color"] = 255.9; }, true,
         [](const auto& in) { EXPECT_EQ(in.catalog_stars[0].rgb, 255u); }},
        {"boolean quality", [](json& d) { d["observations"][0]["quality"] = true; }, true,
         [](const auto& in) { EXPECT_EQ(in.observations[0].quality, 1.0f); }},
        {"empty lists", [](json& d) { d["observations"] = d["catalog"] = d["matches"] = json::array(); }, true,
         [](const auto& in) {
             EXPECT_TRUE(in.observations.empty() && in.catalog_stars.empty());
             EXPECT_TRUE(in.matches.empty() && in.residuals.empty());
         }},
    };
    for (const Case& c : cases) {
        CameraAutoCalibrationCandidate row = f.candidate;
        row.details_json = EditDetails(row.details_json, c.edit);
        AstrometryReportInput in;
        std::string error;
        EXPECT_EQ(BuildAstrometryReportInput(f.station, row, kNightId, kRootFingerprint, &in, &error), c.accepted)
            << c.name;
        // A bad stored text has its own error code, distinct from the mismatch code for bad row
        // columns or arguments.
        EXPECT_EQ(error, c.accepted ? "" : "report_input_invalid") << c.name;
        // Cases without a check hold an empty function, and calling one would throw.
        if (c.check) c.check(in);
    }
    CameraAutoCalibrationCandidate bad_solution = f.candidate;
    // The text parses, but the solution object has none of its required keys. The caller gets the
    // same error code as for bad details, not an exception.
    bad_solution.solution_json = "{\"solution\": {}}";
    std::string error;
    AstrometryReportInput in;
    EXPECT_FALSE(BuildAstrometryReportInput(f.station, bad_solution, kNightId, kRootFingerprint, &in, &error));
    EXPECT_EQ(error, "report_input_invalid");
}

TEST(ReportInput, NightAndCandidateZeroAreIds) {
    TempDir dir;
    Fixture f = RowOnly(dir.path());
    // Zero is a valid id and only negative values are refused, so a check that treats 0 as "not
    // set" would break this. The night passed in below must be 0 too, since it has to equal the
    // row's.
    f.candidate.night_id = 0;
    f.candidate.id = 0;
    AstrometryReportInput in;
    ASSERT_TRUE(BuildAstrometryReportInput(f.station, f.candidate, 0, "fp", &in, nullptr));
    EXPECT_EQ(in.report_identity, "event-recalibration-v1:0:0:fp");
}

TEST(CandidateSolution, EveryKeyIsRequired) {
    const SkyFitSolution truth = FixtureCalibration(1920, 1080, StationCfg{});
    const json stored = {{"root_fingerprint", "fp"}, {"solution", WriteSolutionJson(truth)}};
    // The JSON library writes doubles with enough digits to restore them exactly, so the
    // comparison below needs no tolerance.
    const SkyFitSolution back = ParseCandidateSolution(stored.dump());
    EXPECT_EQ(back.pointing.ra0_rad, truth.pointing.ra0_rad);
    EXPECT_EQ(back.distortion.type, 1);
    EXPECT_TRUE(back.converged);

    // Every variant starts from a fresh copy of the valid document, so each outcome has a single
    // cause. Unknown keys are ignored.
    json extra = stored;
    extra["solution"]["unknown"] = 1;
    EXPECT_NO_THROW(ParseCandidateSolution(extra.dump()));
    json no_converged = stored;
    no_converged["solution"].erase("converged");
    // A missing key and a wrong type raise different exceptions. Unlike the record builder, the
    // parser lets them reach the caller.
    EXPECT_THROW(ParseCandidateSolution(no_converged.dump()), json::out_of_range);
    json string_inliers = stored;
    string_inliers["solution"]["inliers"] = "30";
    EXPECT_THROW(ParseCandidateSolution(string_inliers.dump()), json::type_error);
    // The fingerprint sits beside the solution and the parser does not need it, so the required
    // keys are those inside the solution.
    json no_root = stored;
    no_root.erase("root_fingerprint");
    EXPECT_NO_THROW(ParseCandidateSolution(no_root.dump()));
    json string_param = stored;
    // Array elements are type-checked too: a number written as a string is refused, not converted.
    string_param["solution"]["distortion"]["params"] = json::array({"0.1"});
    EXPECT_THROW(ParseCandidateSolution(string_param.dump()), json::type_error);
    // The library rejects comments in JSON by default, so this fails on syntax before any key is
    // looked up.
    EXPECT_THROW(ParseCandidateSolution("{\"solution\": // note\n {}}"), json::parse_error);
}

}  // namespace
