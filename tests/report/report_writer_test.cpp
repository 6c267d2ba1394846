// The writer on real event images: what it publishes, what the picture shows,
// and that every failure leaves nothing of its own behind.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "astro/time_coords.h"
#include "report/astrometry_report_writer.h"
#include "report/report_input_builder.h"
#include "report/report_font.h"
#include "report/report_overlay.h"
#include "report/report_writer_seams.h"
#include "imaging/codec.h"
#include "report_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace report_fixture;

namespace {

std::vector<std::string> FolderNames(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool AnyTemporary(const std::string& folder) {
    for (const std::string& n : FolderNames(folder))
        if (n.find(".tmp.") != std::string::npos) return true;
    return false;
}

std::string ReadText(const std::string& path) {
    // Binary mode keeps the bytes as they are, which matters because the same function feeds the
    // PNG decoder.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Image DecodeFile(const std::string& path) {
    const std::string bytes = ReadText(path);
    // Grey and colour files are both decoded to three bytes a pixel, so PixelAt and the blend
    // checks serve either kind.
    return DecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ImageFormatBgr24);
}

// Bytes come in the order blue, green, red. The coordinates are not checked, so callers must stay
// inside the picture.
std::array<uint8_t, 3> PixelAt(const Image& img, long x, long y) {
    const uint8_t* p = img.Row(uint64_t(y)) + 3 * x;
    return {p[0], p[1], p[2]};
}

uint8_t Blend(uint8_t c, uint8_t a, uint8_t v) {
    // Adding 127 rounds to the nearest value instead of down. Colour 120 at opacity 180 over 20
    // gives 21600 + 1500 + 127 = 23227, and 23227 / 255 is 91. The expected pixels are compared
    // exactly, so the rounding must agree with the drawing code's.
    return uint8_t((c * a + v * (255 - a) + 127) / 255);
}

std::array<uint8_t, 3> BlendBgr(std::array<uint8_t, 3> c, uint8_t a, std::array<uint8_t, 3> v) {
    return {Blend(c[0], a, v[0]), Blend(c[1], a, v[1]), Blend(c[2], a, v[2])};
}

// Every lit cell of every glyph of the line is white; a cell the font leaves
// dark is not white where the picture underneath is dark.
void ExpectTextLine(const Image& picture, const Image& source, int x, int y, const std::string& text) {
    const std::array<uint8_t, 3> white{255, 255, 255};
    int pen = x;
    for (char c : text) {
        if (c == ' ') {
            // A space moves the pen 4 pixels, a glyph 6: five columns and one of gap. In "RA 1"
            // starting at x = 2, the glyphs stand at 2, 8 and 18.
            pen += 4;
            continue;
        }
        const std::array<uint8_t, 7> rows = GlyphRows(c);
        // An empty glyph has no lit cells, so without this check a missing character would pass
        // unnoticed. The assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(rows, (std::array<uint8_t, 7>{})) << "no glyph for '" << c << "'";
        for (int r = 0; r < 7; ++r) {
            for (int j = 0; j < 5; ++j) {
                // Bit 4 of a row is its leftmost column and bit 0 its rightmost.
                const bool lit = rows[r] & (1 << (4 - j));
                const auto px = PixelAt(picture, pen + j, y + r);
                if (lit) {
                    EXPECT_EQ(px, white) << "'" << c << "' of \"" << text << "\" row " << r << " col " << j;
                } else if (PixelAt(source, pen + j, y + r)[2] < 100) {
                    EXPECT_NE(px, white) << "'" << c << "' of \"" << text << "\" row " << r << " col " << j;
                }
            }
        }
        pen += 6;
    }
}

std::string Fixed(const char* label, double v, int decimals) {
    char buf[64];
    // snprintf cuts text that is too long for the buffer instead of writing past it.
    std::snprintf(buf, sizeof buf, "%s%.*f", label, decimals, v);
    return buf;
}

struct Published {
    std::string image;
    std::string json;
};

Published ReportNames(const Fixture& f) {
    // Takes off exactly four characters, so the event name must end in an extension such as
    // ".png". The names are formed here without AstrometryReportPaths, which keeps the expectation
    // independent of it.
    const std::string stem = f.event_path.substr(0, f.event_path.size() - 4);
    return {stem + ".astrometry.png", stem + ".astrometry.json"};
}

// The parameter says whether the event image is colour (true) or grey (false).
class ReportWriterTest : public ::testing::TestWithParam<bool> {};

TEST_P(ReportWriterTest, PublishesCheckedPictureAndDocument) {
    TempDir temp;
    // A folder name beyond ASCII goes through paths, document and re-read check.
    const std::string folder = temp / "夜空";
    fs::create_directory(folder);
    FixtureOptions options;
    options.bgr = GetParam();
    const Fixture f = MakeFixture(folder, "20260115_220000_cam1_77", options);
    AstrometryReportInput input;
    // Starts non-empty, so the empty text expected after the write shows that success clears an
    // old message.
    std::string error = "stale";
    ASSERT_TRUE(BuildAstrometryReportInput(f.station, f.candidate, kNightId, kRootFingerprint, &input, &error));
    // The ring check further down needs enough stars to gather its samples from.
    ASSERT_GE(input.matches.size(), 20u);

    ASSERT_TRUE(WriteAstrometryReport(input, &error)) << error;
    EXPECT_EQ(error, "");
    const Published names = ReportNames(f);
    // The complete listing is compared, so a leftover temporary would fail here too.
    EXPECT_EQ(FolderNames(folder),
              (std::vector<std::string>{"20260115_220000_cam1_77.astrometry.json",
                                        "20260115_220000_cam1_77.astrometry.png", "20260115_220000_cam1_77.png"}));

    // The document: sorted keys, indent 2, one final line feed, projections
    // equal to an independent chain of the projection steps.
    const std::string text = ReadText(names.json);
    const json doc = json::parse(text);
    // The library's default object type keeps its keys sorted, so parsing the text and dumping it
    // again reproduces it only if the keys were written in that order.
    EXPECT_EQ(text, doc.dump(2) + "\n");
    EXPECT_EQ(text.substr(0, 16), "{\n  \"center\": {\n");
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    // find returns npos, the largest value, when the key is missing. That would satisfy the order
    // check on the next line, so presence is tested first.
    EXPECT_LT(text.find("\"solution_rms\""), text.size());
    EXPECT_GT(text.find("\"solution_rms\""), text.find("\"roll_rad\""));
    EXPECT_EQ(doc["report_identity"], "event-recalibration-v1:7:42:root-fp-0123");
    EXPECT_EQ(doc["match_count"], input.matches.size());
    // Exact equality is right here: the library prints enough digits for a double to read back as
    // the same value.
    EXPECT_EQ(doc["center"]["ra_rad"].get<double>(), f.solution.pointing.ra0_rad);
    EXPECT_EQ(doc["roll_rad"].get<double>(), f.solution.pointing.roll_rad);
    // The document holds the canonical path, which may differ in spelling from the path the
    // fixture gave.
    EXPECT_EQ(doc["event_image_path"], fs::weakly_canonical(f.event_path).string());
    EXPECT_NE(text.find("/夜空/"), std::string::npos);
    std::map<int, CatalogStar> stars;
    for (const CatalogStar& s : input.catalog_stars) stars[s.hr] = s;
    double sum2 = 0.0;
    // The document's matches must keep the order of the input, since entry i is compared with
    // residual i.
    for (std::size_t i = 0; i < input.matches.size(); ++i) {
        const json& m = doc["matches"][i];
        double x = 0.0;
        double y = 0.0;
        ASSERT_TRUE(IndependentProjection(input, stars.at(m["catalog_id"].get<int>()), x, y));
        EXPECT_NEAR(m["catalog_x"].get<double>(), x, 1e-9);
        EXPECT_NEAR(m["catalog_y"].get<double>(), y, 1e-9);
        // The stored residual is passed through unchanged, hence equality, while the projected
        // positions above are computed again and get a tolerance.
        EXPECT_EQ(m["dx"].get<double>(), input.residuals[i].dx);
        sum2 += input.residuals[i].radial_err_px * input.residuals[i].radial_err_px;
    }
    EXPECT_NEAR(doc["rms"]["px"].get<double>(), std::sqrt(sum2 / double(input.matches.size())), 1e-12);
    // The renderer drew the stars where the report projects them: only the
    // fixture's measuring offsets (under half a pixel) remain.
    EXPECT_LT(doc["rms"]["px"].get<double>(), 0.5);

    // The picture.
    const Image picture = DecodeFile(names.image);
    const Image source = DecodeFile(f.event_path);
    ASSERT_EQ(picture.width, 1920u);
    ASSERT_EQ(picture.height, 1080u);

    // A matched star's ring, on its diagonals away from the residual vector:
    // the ring colour blended over the source (or over a faint grid line).
    const std::array<uint8_t, 3> ring{120, 255, 120};
    const std::array<uint8_t, 3> grid{180, 180, 180};
    int exact = 0;
    int checked = 0;
    for (std::size_t i = 0; i < input.matches.size() && checked < 40; ++i) {
        const json& m = doc["matches"][i];
        const double qx = m["catalog_x"].get<double>();
        const double qy = m["catalog_y"].get<double>();
        const double rx = input.residuals[i].dx;
        const double ry = input.residuals[i].dy;
        for (int sx : {-1, 1}) {
            for (int sy : {-1, 1}) {
                // The residual vector leaves the observation in direction (rx, ry).
                if (sx * rx + sy * ry > -0.05) continue;
                // 3.5 pixels on each axis is about 4.95 along the diagonal, close to the ring's
                // radius of 5.
                const long px = std::lround(qx + sx * 3.5);
                const long py = std::lround(qy + sy * 3.5);
                // Rounding to whole pixels can move the sample off the line, so a pixel whose
                // centre is more than 0.6 from the radius is left out.
                if (std::fabs(std::hypot(px - qx, py - qy) - 5.0) > 0.6) continue;
                const auto under = PixelAt(source, px, py);
                const auto got = PixelAt(picture, px, py);
                const auto plain = BlendBgr(ring, 180, under);
                // Counts samples with the ring alone over the source. The next condition also
                // admits a ring drawn over a grid line; any other colour is skipped, not failed.
                if (got == plain) ++exact;
                // A brighter catalogue ring of about the same radius may lie on top.
                if (got != plain && got != BlendBgr(ring, 180, BlendBgr(grid, 55, under))) continue;
                ++checked;
            }
        }
    }
    // Samples can be skipped for several reasons, so these lower bounds are what makes the loop a
    // test. Without them a picture with no rings would pass.
    EXPECT_GE(checked, 10);
    EXPECT_GE(exact, 8);

    // An observation's filled square, on the corner away from its residual vector.
    const StarObservation& o = input.observations.front();
    // dx is catalogue minus observed, so the vector leaves towards the sign of dx and the sampled
    // corner lies 2 pixels the other way. This relies on the first observation belonging to the
    // first match.
    const long ox = std::lround(o.x - 2.0 * (input.residuals[0].dx > 0 ? 1 : -1));
    const long oy = std::lround(o.y - 2.0 * (input.residuals[0].dy > 0 ? 1 : -1));
    // The colour is compared without blending: the square covers the source completely.
    EXPECT_EQ(PixelAt(picture, ox, oy), (std::array<uint8_t, 3>{255, 220, 64}));

    // The centre cross and the north arrow with its label.
    const std::array<uint8_t, 3> white{255, 255, 255};
    // The picture is 1920 x 1080, so its centre is (960, 540). Points on both arms and on both
    // sides of the centre are sampled.
    for (int d : {-7, -3, 3, 7}) {
        EXPECT_EQ(PixelAt(picture, 960 + d, 540), white);
        EXPECT_EQ(PixelAt(picture, 960, 540 + d), white);
    }
    ReportPoint north;
    const ProjectionContext ctx = EventContext(input.station, input.event_time);
    SkyFitPointing pointing;
    // The stored pointing has its own reference time, so it is turned to the event's time before
    // north is asked for.
    RotatePointingToTime(input.solution.pointing, ctx, 960, 540, pointing, &input.solution.distortion);
    ASSERT_TRUE(NorthDirection(input, pointing, ctx, north));
    // Independently: a step towards the pole through the program's projection.
    double ra = pointing.ra0_rad;
    double dec = pointing.dec0_rad;
    CorrectForRefraction(ctx.jd, ctx.lat_rad, ctx.lon_rad, ra, dec);
    CatalogStar here{0, "", ra, dec, 0, 0, 0};
    // Half a degree more declination at the same right ascension is a step due north.
    CatalogStar up{0, "", ra, dec + 0.5 * astro::kDegToRad, 0, 0, 0};
    double x0, y0, x1, y1;
    ASSERT_TRUE(IndependentProjection(input, here, x0, y0));
    ASSERT_TRUE(IndependentProjection(input, up, x1, y1));
    // Dividing by the length leaves a unit vector, comparable with NorthDirection. The step is
    // finite and not a true tangent, so 0.01 is allowed.
    const double len = std::hypot(x1 - x0, y1 - y0);
    EXPECT_NEAR(north.x, (x1 - x0) / len, 0.01);
    EXPECT_NEAR(north.y, (y1 - y0) / len, 0.01);
    // Both samples lie beyond the arms of the cross tested above and short of the arrow's tip at
    // 18 pixels.
    for (double t : {10.0, 15.0})
        EXPECT_EQ(PixelAt(picture, std::lround(960 + t * north.x), std::lround(540 + t * north.y)), white);
    const double tip_x = 960 + 18 * north.x;
    const double tip_y = 540 + 18 * north.y;
    // The offset is added before rounding; rounding the tip first could move the label by a pixel.
    ExpectTextLine(picture, source, int(std::lround(tip_x + 2)), int(std::lround(tip_y - 4)), "N");

    // The seven table lines, glyph for glyph.
    const double deg = 180.0 / astro::kPi;
    // Lines are 8 pixels apart, a glyph of 7 rows and one of gap, so they start at y = 2, 10 and
    // so on to 50.
    ExpectTextLine(picture, source, 2, 2, Fixed("TIME ", input.event_time, 3));
    ExpectTextLine(picture, source, 2, 10, Fixed("RA ", input.solution.pointing.ra0_rad * deg, 4));
    ExpectTextLine(picture, source, 2, 18, Fixed("DEC ", input.solution.pointing.dec0_rad * deg, 4));
    ExpectTextLine(picture, source, 2, 26, Fixed("ROLL ", input.solution.pointing.roll_rad * deg, 4));
    ExpectTextLine(picture, source, 2, 34, "MATCH " + std::to_string(input.matches.size()));
    // The expected figure comes from the document, so the picture and the JSON must show the same
    // rms.
    ExpectTextLine(picture, source, 2, 42, Fixed("RMS PX ", doc["rms"]["px"].get<double>(), 3));
    ExpectTextLine(picture, source, 2, 50, Fixed("RMS AS ", doc["rms"]["arcsec"].get<double>(), 3));
}

INSTANTIATE_TEST_SUITE_P(GrayAndBgr, ReportWriterTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bgr" : "Gray"; });

// change may spoil the record, the folder or both. It runs before the folder is listed, so
// whatever it plants counts as belonging there.
struct FailureRow {
    const char* name;
    std::function<void(AstrometryReportInput&, const std::string& folder)> change;
    const char* message;
};

// Sets match i's observation so that its stored dx is `dx` exactly and the
// other stored figures agree with it.
void SetResidualDx(AstrometryReportInput& in, std::size_t i, double dx, double stored_dx) {
    std::map<int, CatalogStar> stars;
    for (const CatalogStar& s : in.catalog_stars) stars[s.hr] = s;
    double qx = 0.0;
    double qy = 0.0;
    // The observation is placed relative to the star's independent projection: at qx - dx,
    // catalogue minus observed is dx. Only x moves; the y offset stays as the record had it.
    ASSERT_TRUE(IndependentProjection(in, stars.at(in.matches[i].catalog_id), qx, qy));
    for (StarObservation& o : in.observations)
        if (o.id == in.matches[i].obs_id) o.x = qx - dx;
    StarResidual& r = in.residuals[i];
    // The record may claim another value than the geometry gives. Calling with 0.5 and 0.5 + 1e-6
    // makes a disagreement of 1e-6, calling with 0.5 twice makes none.
    r.dx = stored_dx;
    // The lengths follow the claimed dx, so the stored figures agree among themselves and the
    // geometry is the only thing left to disagree.
    r.radial_err_px = std::hypot(r.dx, r.dy);
    // Pixels become arcseconds through the mean of the two axis scales.
    r.angular_err_arcsec = r.radial_err_px * (in.solution.pointing.scale_x + in.solution.pointing.scale_y) * 0.5;
    in.matches[i].residual_px = r.radial_err_px;
    in.matches[i].residual_arcsec = r.angular_err_arcsec;
}

// One rendered event image serves every test of the suite.
FixtureOptions SharedImage() {
    // Both statics are set up on the first call and last until the program ends. The folder must
    // outlive the image in it, because later fixtures take their picture from that path.
    static TempDir dir;
    static const Fixture first = MakeFixture(dir.path(), "event", FixtureOptions{});
    FixtureOptions options;
    options.png_source = first.event_path;
    return options;
}

// Each test gets its own folder and record, so it may spoil them freely; only the picture comes
// from SharedImage.
class ReportFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = MakeFixture(dir_.path(), "event", SharedImage());
        input_ = FixtureInput(fixture_);
        ASSERT_FALSE(input_.matches.empty());
    }
    TempDir dir_;
    Fixture fixture_;
    AstrometryReportInput input_;
};

TEST_F(ReportFailureTest, EachFaultHasItsMessageAndLeavesNothing) {
    const char* resource = "astrometry report resource limit exceeded";
    const char* exists = "report output already exists";
    const std::vector<FailureRow> rows = {
        {"127 wide", [](auto& in, auto&) { in.image_width = 127; }, resource},
        {"16385 wide", [](auto& in, auto&) { in.image_width = 16385; }, resource},
        {"16384x4097", [](auto& in, auto&) { in.image_width = 16384, in.image_height = 4097; }, resource},
        {"100001 observations", [](auto& in, auto&) { in.observations.resize(100001); }, resource},
        {"file at image name", [](auto& in, auto&) { std::ofstream(in.report_image_path) << "x"; }, exists},
        {"directory at JSON name", [](auto& in, auto&) { fs::create_directory(in.report_json_path); }, exists},
        {"dangling link at image name",
         [](auto& in, auto& folder) { fs::create_symlink(folder + "/nowhere", in.report_image_path); }, exists},
        {"not a PNG",
         [](auto& in, auto& folder) {
             // A hundred bytes are more than a PNG header needs, so the contents are at fault and
             // not the length.
             in.event_image_path = folder + "/text.png";
             std::ofstream(in.event_image_path) << std::string(100, 'x');
         },
         "event image header invalid"},
        {"other size", [](auto& in, auto&) { in.image_height = 1079; }, "event image dimensions do not match"},
        {"duplicate observation id", [](auto& in, auto&) { in.observations[1].id = in.observations[0].id; },
         "invalid astrometry report values"},
        {"missing reference", [](auto& in, auto&) { in.matches[0].obs_id = 123456; }, "invalid match reference"},
        {"star that does not project",
         [](auto& in, auto&) {
             for (CatalogStar& s : in.catalog_stars) {
                 if (s.hr != in.matches[0].catalog_id) continue;
                 // Half a turn in right ascension and the opposite declination put the star
                 // exactly behind the pointing centre. fmod brings the angle back below a full
                 // turn, so the star still passes the value rules and is refused only when it is
                 // projected.
                 s.ra_rad = std::fmod(in.solution.pointing.ra0_rad + astro::kPi, astro::kTwoPi);
                 s.dec_rad = -in.solution.pointing.dec0_rad;
             }
         },
         "invalid projected coordinates"},
        {"dx 0.5 off by 1e-6", [](auto& in, auto&) { SetResidualDx(in, 3, 0.5, 0.5 + 1e-6); },
         "inconsistent astrometry residuals"},
        {"observed minus catalogue",
         [](auto& in, auto&) {
             // Both components turn, so the lengths stay right and only the direction is wrong.
             for (StarResidual& r : in.residuals) r.dx = -r.dx, r.dy = -r.dy;
         },
         "inconsistent astrometry residuals"},
        {"counts differ", [](auto& in, auto&) { in.residuals.pop_back(); }, "match and residual counts differ"},
        {"identity not UTF-8", [](auto& in, auto&) { in.report_identity += "\xff"; }, "astrometry report failed"},
    };
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder and record for every row, so that a file planted by one row cannot cause
        // the failure expected of the next.
        TempDir dir;
        const Fixture f = MakeFixture(dir.path(), "event", SharedImage());
        AstrometryReportInput in = FixtureInput(f);
        row.change(in, dir.path());
        // Listed after the change and before the write. Equality afterwards shows both that
        // nothing was added and that a planted file, folder or link was not removed.
        const std::vector<std::string> before = FolderNames(dir.path());
        std::string error;
        EXPECT_FALSE(WriteAstrometryReport(in, &error));
        EXPECT_EQ(error, row.message);
        EXPECT_EQ(FolderNames(dir.path()), before);
    }
}

TEST_F(ReportFailureTest, ResidualExactlyAtHalfPixelPasses) {
    // The counterpart of the table's "dx 0.5 off by 1e-6" row: the same geometry with an exact
    // record passes, so it is the 1e-6 that is refused there.
    SetResidualDx(input_, 3, 0.5, 0.5);
    std::string error;
    EXPECT_TRUE(WriteAstrometryReport(input_, &error)) << error;
}

TEST_F(ReportFailureTest, JsonNameTakenBetweenLinksUndoesTheImageLink) {
    ReportWriterSeams seams;
    // Another file appears at the JSON name once the image has been linked, a moment that a check
    // made beforehand cannot cover.
    seams.between_links = [&] { std::ofstream(input_.report_json_path) << "someone else"; };
    std::string error;
    EXPECT_FALSE(WriteAstrometryReport(input_, &error, seams));
    EXPECT_EQ(error, "report output already exists");
    // Publishing is all or nothing: the image link already made is taken back, while the other
    // party's JSON file keeps its contents.
    EXPECT_FALSE(fs::exists(input_.report_image_path));
    EXPECT_EQ(ReadText(input_.report_json_path), "someone else");
    EXPECT_FALSE(AnyTemporary(dir_.path()));
}

TEST_F(ReportFailureTest, LinkAtFirstTemporaryNameIsPassedOver) {
    const std::string target = dir_ / "target.txt";
    std::ofstream(target) << "keep";
    std::string planted;
    ReportWriterSeams seams;
    // The hook sees a temporary name before the writer creates it. On the first call it puts a
    // link there; later calls return at once, so the next name tried is free.
    seams.temporary_name = [&](const fs::path& name) {
        if (!planted.empty()) return;
        planted = name.string();
        fs::create_symlink(target, name);
    };
    std::string error;
    ASSERT_TRUE(WriteAstrometryReport(input_, &error, seams)) << error;
    // The target is unchanged, so the writer did not write through the link. The link is not the
    // writer's own, and it must still be there as well.
    EXPECT_EQ(ReadText(target), "keep");
    EXPECT_TRUE(fs::is_symlink(planted));
    // The planted name has the form of a temporary, so it has to go before the folder is searched
    // for leftovers.
    fs::remove(planted);
    EXPECT_FALSE(AnyTemporary(dir_.path()));
    EXPECT_TRUE(fs::is_regular_file(input_.report_image_path));
    // is_regular_file follows links, so this second check is needed to show that the published
    // name is itself the file.
    EXPECT_FALSE(fs::is_symlink(input_.report_image_path));
}

TEST_F(ReportFailureTest, TwoWritersOfOneReportPublishOnce) {
    // Each thread writes only its own element, and both only read the shared record, so the two
    // need no lock.
    std::string errors[2];
    bool results[2] = {false, false};
    std::thread a([&] { results[0] = WriteAstrometryReport(input_, &errors[0]); });
    std::thread b([&] { results[1] = WriteAstrometryReport(input_, &errors[1]); });
    a.join();
    b.join();
    // Exactly one may succeed; two successes or two failures make the values equal.
    EXPECT_NE(results[0], results[1]);
    // The index picks the loser: if writer 0 succeeded, its message is errors[1]. The winner's own
    // message must be empty.
    EXPECT_EQ(errors[results[0] ? 1 : 0], "report output already exists");
    EXPECT_EQ(errors[results[0] ? 0 : 1], "");
    EXPECT_FALSE(AnyTemporary(dir_.path()));
    EXPECT_TRUE(fs::exists(input_.report_image_path));
    EXPECT_TRUE(fs::exists(input_.report_json_path));
}

TEST_F(ReportFailureTest, ExistingReportIsNeverOverwritten) {
    std::string error;
    ASSERT_TRUE(WriteAstrometryReport(input_, &error)) << error;
    const std::string first = ReadText(input_.report_json_path);
    // The event time is part of the document, so an overwrite would change the text compared
    // below.
    input_.event_time += 1.0;
    EXPECT_FALSE(WriteAstrometryReport(input_, &error));
    EXPECT_EQ(error, "report output already exists");
    EXPECT_EQ(ReadText(input_.report_json_path), first);
}

}  // namespace
