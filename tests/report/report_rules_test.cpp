// The rules a report record must pass and the file checks before drawing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "astro/time_coords.h"
#include "report/astrometry_report_input.h"
#include "report/report_files.h"
#include "report/report_rules.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Every ordered comparison with NaN is false, so a range rule written as a test for "too small or
// too large" would let it through. That is why NaN is tried apart from the plain range cases.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The allowance grows with the values but does not shrink to nothing near zero. A gap of 1e-6 is
// refused at 0.5 yet accepted at 100, and 5e-5 is accepted at 1000. Against 0.0, 1e-8 passes and
// 2e-7 does not.
TEST(ReportRules, NearlyEqualScalesWithTheLargerValue) {
    EXPECT_TRUE(NearlyEqual(1e-8, 0.0, 1.0));
    EXPECT_FALSE(NearlyEqual(2e-7, 0.0, 1.0));
    EXPECT_TRUE(NearlyEqual(1000.0, 1000.00005, 1.0));
    EXPECT_FALSE(NearlyEqual(0.5, 0.5 + 1e-6, 1.0));
    EXPECT_TRUE(NearlyEqual(100.0, 100.0 + 1e-6, 1.0));
    EXPECT_FALSE(NearlyEqual(kNaN, 0.0, 1.0));
}

TEST(ReportRules, ElementRules) {
    // The base observation sits on the lowest allowed id and x, both 0. Each later copy changes
    // one field, so the refusal can be put down to that field.
    StarObservation o;
    o.id = 0;
    o.x = 0.0;
    o.y = 10.0;
    EXPECT_TRUE(IsValidObservation(o, 200, 100));
    StarObservation at_width = o;
    // The range is half open: for a width of 200, x may be 0 but not 200.
    at_width.x = 200.0;
    EXPECT_FALSE(IsValidObservation(at_width, 200, 100));
    StarObservation negative_y = o;
    negative_y.y = -0.001;
    EXPECT_FALSE(IsValidObservation(negative_y, 200, 100));
    StarObservation nan_flux = o;
    nan_flux.flux = kNaN;
    EXPECT_FALSE(IsValidObservation(nan_flux, 200, 100));
    StarObservation no_id = o;
    no_id.id = -1;
    EXPECT_FALSE(IsValidObservation(no_id, 200, 100));

    CatalogStar star;
    star.hr = 0;
    star.ra_rad = 1.0;
    // A declination exactly at the pole is accepted, while a right ascension of a full turn is
    // refused, as it names the same direction as 0.
    star.dec_rad = astro::kPi / 2;
    EXPECT_TRUE(IsValidCatalogStar(star));
    CatalogStar full_turn = star;
    full_turn.ra_rad = astro::kTwoPi;
    EXPECT_FALSE(IsValidCatalogStar(full_turn));
    CatalogStar nan_colour = star;
    nan_colour.bv = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(IsValidCatalogStar(nan_colour));

    EXPECT_TRUE(IsValidReportMatch({0, 0, 1.0, 0.0, 0.0}));
    // The values stand in the order observation id, catalogue id, weight, pixel residual,
    // arcsecond residual, so it is the catalogue id that is negative here.
    EXPECT_FALSE(IsValidReportMatch({0, -1, 1.0, 0.0, 0.0}));
    EXPECT_FALSE(IsValidReportMatch({0, 0, 1.0, kNaN, 0.0}));
    // Negative offsets are allowed. The length 3.0 is not that of (-1, 2), about 2.236, and still
    // passes: this rule looks at single values, and their agreement is left to
    // CheckResidualConsistency.
    EXPECT_TRUE(IsValidResidual({-1.0, 2.0, 3.0, 4.0}));
    EXPECT_FALSE(IsValidResidual({0.0, 0.0, 0.0, INFINITY}));
}

// Passes every rule as it stands, so SolutionRules can break one thing at a time. A new rule on
// solutions may need a new field set here, or the first expectation there fails.
SkyFitSolution GoodSolution() {
    SkyFitSolution s;
    s.converged = true;
    s.pointing.ra0_rad = 1.0;
    s.pointing.dec0_rad = 0.5;
    s.pointing.scale_x = s.pointing.scale_y = 100.0;
    s.pointing.ref_time_unix = 1.7e9;
    s.inliers = 5;
    s.total = 10;
    return s;
}

TEST(ReportRules, SolutionRules) {
    EXPECT_TRUE(IsValidReportSolution(GoodSolution()));
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*change)(SkyFitSolution&);
    };
    const Case cases[] = {
        {"not converged", [](SkyFitSolution& s) { s.converged = false; }},
        {"type 6", [](SkyFitSolution& s) { s.distortion.type = 6; }},
        {"type -1", [](SkyFitSolution& s) { s.distortion.type = -1; }},
        {"inliers over total", [](SkyFitSolution& s) { s.inliers = 11; }},
        {"NaN coefficient",
         [](SkyFitSolution& s) {
             s.distortion.type = 1;
             s.distortion.params_rev_x = {kNaN, 0.0, 0.0};
         }},
        {"ra0 a full turn", [](SkyFitSolution& s) { s.pointing.ra0_rad = astro::kTwoPi; }},
        {"no scale", [](SkyFitSolution& s) { s.pointing.scale_y = 0.0; }},
        {"no reference time", [](SkyFitSolution& s) { s.pointing.ref_time_unix = 0.0; }},
        {"negative rms", [](SkyFitSolution& s) { s.rms_px = -0.1; }},
        {"NaN gamma", [](SkyFitSolution& s) { s.gamma_est = kNaN; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one case's damage from hiding the next one's.
        SkyFitSolution s = GoodSolution();
        c.change(s);
        EXPECT_FALSE(IsValidReportSolution(s)) << c.name;
    }
}

TEST(ReportRules, DistortionLayouts) {
    SkyFitDistortion radial;
    radial.type = 1;  // default flags: 3 free values
    radial.params = {0.1};
    EXPECT_TRUE(IsConsistentDistortionLayout(radial));
    // The accepted length depends on the flags as well as the type: these two values are refused
    // under the default flags and accepted once the flags below leave 2 free values.
    radial.params = {0.1, 0.2};
    EXPECT_FALSE(IsConsistentDistortionLayout(radial));
    radial.force_distortion_centre = true;
    radial.equal_aspect = false;  // 2 free values
    EXPECT_TRUE(IsConsistentDistortionLayout(radial));
    // A reverse vector, when present, must repeat params. {0.1, 0.2} agrees with it, and changing
    // the second value to 0.3 breaks the agreement.
    radial.params_rev_x = {0.1, 0.2};
    EXPECT_TRUE(IsConsistentDistortionLayout(radial));
    radial.params_rev_x = {0.1, 0.3};
    EXPECT_FALSE(IsConsistentDistortionLayout(radial));
    radial.params_rev_y = {0.1, 0.2};
    EXPECT_FALSE(IsConsistentDistortionLayout(radial));

    SkyFitDistortion poly;
    poly.type = 3;  // 12 terms an axis
    // Both axes lie in one vector, the 12 x terms first and the 12 y terms after them.
    poly.params.assign(24, 0.5);
    EXPECT_TRUE(IsConsistentDistortionLayout(poly));
    poly.params_rev_x.assign(12, 0.5);
    poly.params_rev_y.assign(12, 0.5);
    EXPECT_TRUE(IsConsistentDistortionLayout(poly));
    // The forward vectors come as a pair: x alone is refused, and adding y makes the layout whole
    // again. Their values, 0.1, differ from the 0.5 in params and are still accepted.
    poly.params_fwd_x.assign(12, 0.1);
    EXPECT_FALSE(IsConsistentDistortionLayout(poly));
    poly.params_fwd_y.assign(12, 0.1);
    EXPECT_TRUE(IsConsistentDistortionLayout(poly));
    // Index 23 is 12 + 11, the last y term. It now differs from the 0.5 at the end of
    // params_rev_y.
    poly.params[23] = 0.25;
    EXPECT_FALSE(IsConsistentDistortionLayout(poly));
}

// Builds the first 33 bytes of a PNG: 8 of signature, 4 of chunk length (13), 4 of chunk type, 13
// of header data and 4 of checksum. The checksum is left zero, and the cases below that fit show
// that the header check does not depend on it.
std::vector<uint8_t> PngHeader(uint32_t w, uint32_t h, uint8_t depth, uint8_t colour, uint8_t interlace) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // PNG stores numbers with the high byte first: 640 is 0x280 and goes out as 0, 0, 2, 0x80.
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    b.insert(b.end(), {depth, colour, 0, 0, interlace, 0, 0, 0, 0});
    return b;
}

TEST(ReportRules, PngHeaderChecks) {
    EXPECT_EQ(CheckPngHeader(PngHeader(640, 480, 8, 2, 0), 640, 480), kPngHeaderFits);
    EXPECT_EQ(CheckPngHeader(PngHeader(640, 480, 8, 2, 1), 640, 480), kPngHeaderFits);
    std::vector<uint8_t> short_file = PngHeader(640, 480, 8, 2, 0);
    // One byte less than the 33 that PngHeader builds, so the cut falls in the checksum and every
    // size field is still there.
    short_file.resize(32);
    EXPECT_EQ(CheckPngHeader(short_file, 640, 480), kPngHeaderInvalid);
    // PNG allows true colour (type 2) only at depths 8 and 16.
    EXPECT_EQ(CheckPngHeader(PngHeader(640, 480, 4, 2, 0), 640, 480), kPngHeaderInvalid);
    EXPECT_EQ(CheckPngHeader(PngHeader(640, 480, 8, 2, 2), 640, 480), kPngHeaderInvalid);
    // Depth 8 with colour type 0 is a legal grey picture, so the zero width is what counts. The
    // answer is "invalid" rather than "other size", although 0 also differs from the expected 640.
    EXPECT_EQ(CheckPngHeader(PngHeader(0, 480, 8, 0, 0), 640, 480), kPngHeaderInvalid);
    std::vector<uint8_t> not_png = PngHeader(640, 480, 8, 2, 0);
    not_png[1] = 'J';
    EXPECT_EQ(CheckPngHeader(not_png, 640, 480), kPngHeaderInvalid);
    // The header agrees with the expected size, yet 16384 x 4097 is 67,125,248 pixels and over the
    // limit. The 4096 x 4096 picture below is within the limits and fails only on the height asked
    // for.
    EXPECT_EQ(CheckPngHeader(PngHeader(16384, 4097, 8, 2, 0), 16384, 4097), kPngHeaderOverLimits);
    EXPECT_EQ(CheckPngHeader(PngHeader(4096, 4096, 8, 2, 0), 4096, 4095), kPngHeaderOtherSize);
}

TEST(ReportRules, ReadFileExactRefusesWhatIsNotOneWholeFile) {
    TempDir dir;
    std::vector<uint8_t> bytes;
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(dir / "small") << "abc";
    EXPECT_EQ(ReadFileExact(dir / "small", bytes), kReadFileOk);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(ReadFileExact(dir.path(), bytes), kReadFileFailed);
    EXPECT_EQ(ReadFileExact(dir / "missing", bytes), kReadFileFailed);
    // A sparse file one byte over the limit costs no disk and is refused unread.
    const int fd = ::open((dir / "huge").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the addition, so the sum is formed in off_t.
    ASSERT_EQ(::ftruncate(fd, off_t(kReportMaxFileBytes) + 1), 0);
    ::close(fd);
    EXPECT_EQ(ReadFileExact(dir / "huge", bytes), kReadFileTooLarge);
}

// A consistent record built from a list of x offsets; tests then spoil one value in it.
// tables.observations keeps pointers into the observations vector, so that vector must not grow
// later, and a copy of the struct would still point into the original.
struct ResidualCase {
    std::vector<StarObservation> observations;
    ReportTables tables;
    AstrometryReportInput input;

    // Observation i at (10 i, 5), its star projected at + (dx_i, 0).
    explicit ResidualCase(const std::vector<double>& dx) {
        // With 60 arcseconds to the pixel on both axes, each arcsecond figure is 60 times the
        // pixel figure.
        input.solution.pointing.scale_x = input.solution.pointing.scale_y = 60.0;
        observations.resize(dx.size());
        for (std::size_t i = 0; i < dx.size(); ++i) {
            observations[i].id = int(i);
            observations[i].x = 10.0 * double(i);
            observations[i].y = 5.0;
            // Catalogue ids are offset by 1000 so they cannot be mistaken for observation ids. For
            // i = 1 and dx = -2, the observation is at x = 10 and its star, 1001, projects to x =
            // 8.
            tables.projections[int(i) + 1000] = {observations[i].x + dx[i], 5.0};
            const double r = std::fabs(dx[i]);
            input.matches.push_back({int(i), int(i) + 1000, 1.0, r, 60.0 * r});
            input.residuals.push_back({dx[i], 0.0, r, 60.0 * r});
        }
        for (const StarObservation& o : observations) tables.observations[o.id] = &o;
    }
};

TEST(ReportRules, ResidualsMustBeCatalogueMinusObserved) {
    ReportRms rms;
    ResidualCase plain({0.5, -2.0, 100.0});
    ASSERT_TRUE(CheckResidualConsistency(plain.input, plain.tables, rms));
    // The mean is taken over squared lengths: 10004.25 / 3 is 3334.75, whose root is about 57.747
    // pixels.
    EXPECT_NEAR(rms.px, std::sqrt((0.25 + 4.0 + 10000.0) / 3.0), 1e-12);
    EXPECT_NEAR(rms.arcsec, 60.0 * rms.px, 1e-9);

    ResidualCase half({0.5});
    // The same 1e-6 is too much beside 0.5 and within the allowance beside 100, in line with
    // NearlyEqual.
    half.input.residuals[0].dx += 1e-6;
    EXPECT_FALSE(CheckResidualConsistency(half.input, half.tables, rms));
    ResidualCase hundred({100.0});
    hundred.input.residuals[0].dx += 1e-6;
    EXPECT_TRUE(CheckResidualConsistency(hundred.input, hundred.tables, rms));

    ResidualCase flipped({0.5, -2.0});
    // Turning the signs leaves every length right, so only the comparison with the projected
    // positions can tell the two conventions apart.
    for (StarResidual& r : flipped.input.residuals) r.dx = -r.dx;
    EXPECT_FALSE(CheckResidualConsistency(flipped.input, flipped.tables, rms));

    ResidualCase shared({0.5, 0.7});
    // One observation may not serve two matches, and below, one star may not either.
    shared.input.matches[1].obs_id = 0;
    EXPECT_FALSE(CheckResidualConsistency(shared.input, shared.tables, rms));
    ResidualCase shared_star({0.5, 0.7});
    shared_star.input.matches[1].catalog_id = 1000;
    EXPECT_FALSE(CheckResidualConsistency(shared_star.input, shared_star.tables, rms));

    ResidualCase negative_weight({0.5});
    negative_weight.input.matches[0].weight = -1.0;
    EXPECT_FALSE(CheckResidualConsistency(negative_weight.input, negative_weight.tables, rms));

    ResidualCase wrong_arcsec({0.5});
    // The pixel figures still agree; 0.5 pixels at 60 arcseconds each would be 30, not 31.
    wrong_arcsec.input.residuals[0].angular_err_arcsec = 31.0;
    EXPECT_FALSE(CheckResidualConsistency(wrong_arcsec.input, wrong_arcsec.tables, rms));

    ResidualCase none({});
    // Without matches there is no mean to take. The check succeeds and leaves rms as it was, so
    // the caller must have set it beforehand.
    ReportRms kept{1.5, 2.5};
    EXPECT_TRUE(CheckResidualConsistency(none.input, none.tables, kept));
    EXPECT_EQ(kept.px, 1.5);
    EXPECT_EQ(kept.arcsec, 2.5);
}

TEST(ReportPaths, ReportNamesShareTheEventStem) {
    struct Case {
        const char* event;
        const char* image;
        const char* json;
    };
    // Only the last extension is cut, so archive.tar.png keeps its ".tar". A name that merely
    // begins with a dot has no extension, and a dot in the folder's name is not taken for one.
    const Case cases[] = {
        {"/d/x.png", "/d/x.astrometry.png", "/d/x.astrometry.json"},
        {"/d/archive.tar.png", "/d/archive.tar.astrometry.png", "/d/archive.tar.astrometry.json"},
        {"/d/noext", "/d/noext.astrometry.png", "/d/noext.astrometry.json"},
        {"/d/.hidden", "/d/.hidden.astrometry.png", "/d/.hidden.astrometry.json"},
        {"/d.dir/20250101_213045_cam1_77.png", "/d.dir/20250101_213045_cam1_77.astrometry.png",
         "/d.dir/20250101_213045_cam1_77.astrometry.json"},
    };
    for (const Case& c : cases) {
        AstrometryReportInput in;
        in.event_image_path = c.event;
        const auto names = AstrometryReportPaths(in);
        EXPECT_EQ(names.first, c.image) << c.event;
        EXPECT_EQ(names.second, c.json) << c.event;
    }
}

TEST(ReportPaths, OutputPathsAreCompleteAndDistinct) {
    TempDir dir;
    std::ofstream(dir / "e.png") << "x";
    struct Case {
        std::string event, image, json;
        const char* error;
    };
    // The two report paths are set together or not at all; with both empty they are derived from
    // the event path. The folder "sub" is never created, so "./sub/../e.png" must be recognised as
    // the event image by its normalised path. The path ending in a slash names no file.
    const std::vector<Case> cases = {
        {dir / "e.png", dir / "a.png", "", "output image and JSON paths must both be set"},
        {dir / "e.png", "", dir / "a.json", "output image and JSON paths must both be set"},
        {dir / "e.png", dir / "e.png", dir / "a.json", "source and report paths must be distinct"},
        {dir / "e.png", dir / "a.png", dir / "./sub/../e.png", "source and report paths must be distinct"},
        {dir / "e.png", dir / "a.out", dir / "./a.out", "source and report paths must be distinct"},
        {dir.path() + "/", "", "", "invalid event image path"},
        {dir / "e.png", dir / "a.png", dir / "a.json", ""},
        {dir / "e.png", "", "", ""},
    };
    for (const Case& c : cases) {
        AstrometryReportInput in;
        in.event_image_path = c.event;
        in.report_image_path = c.image;
        in.report_json_path = c.json;
        fs::path image;
        fs::path json;
        std::string error;
        // An empty message in the table stands for success, and success must also leave the error
        // text empty.
        EXPECT_EQ(ResolveReportOutputPaths(in, image, json, &error), std::string(c.error).empty()) << c.error;
        EXPECT_EQ(error, c.error);
    }
    AstrometryReportInput derived;
    derived.event_image_path = dir / "e.png";
    fs::path image;
    fs::path json;
    // The error pointer may be null.
    ASSERT_TRUE(ResolveReportOutputPaths(derived, image, json, nullptr));
    EXPECT_EQ(image, fs::path(dir / "e.astrometry.png"));
    EXPECT_EQ(json, fs::path(dir / "e.astrometry.json"));
    // The question concerns the folder only: the image itself has not been written.
    EXPECT_TRUE(ReportDirectoryExists(image));
    EXPECT_FALSE(ReportDirectoryExists(dir / "missing/x.png"));
}

}  // namespace
