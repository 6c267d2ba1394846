// Calibration rows built from snapshots and snapshots parsed from rows.
#include "astro/root_fingerprint.h"
#include "astro/skyfit_json.h"
#include "astro/time_coords.h"
#include "store/calibration_snapshot_rows.h"
#include "tests/store/calstate_fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

// Tests both directions between a calibration snapshot and its database row, without opening a
// database. Solution feeds Snapshot, Snapshot feeds Row, and the row fits what Camera returns by
// default, so a test changes only what it is about. ToCalibrationRow spreads a snapshot over plain
// columns and a JSON text; ParseCalibrationSnapshot puts it together again and checks it against
// the camera. This id is shared by the helpers because a row of another camera is refused. The
// warning about a missing refraction flag is remembered between calls, so the test for it needs
// ids of its own.
constexpr int kCam = 4;

// Statistics get values that differ from one another, so two columns mixed up in the conversion
// would show.
SkyFitSolution Solution() {
    SkyFitSolution s = calstate_test::BaseSolution();
    s.pointing.ref_time_unix = 1768400000.0;
    s.photom_valid = false;
    s.vignetting_coeff = 0.002;
    s.mag_lev_stddev = 0.25;
    s.gamma_est = 1.1;
    s.color_term = 0.05;
    return s;
}

CalibrationSnapshot Snapshot(const SkyFitSolution& s = Solution()) {
    CalibrationSnapshot snap;
    snap.camera_id = kCam;
    snap.calibration_id = 9;
    snap.width = 1920;
    snap.height = 1080;
    snap.root_fingerprint = "0123456789abcdef";
    snap.solution = s;
    return snap;
}

// A size of 0 stands for a camera whose dimensions are not known; the row's own size is then used.
CameraConfig Camera(int w = 1920, int h = 1080) {
    CameraConfig c;
    c.id = kCam;
    c.width = w;
    c.height = h;
    return c;
}

// The ids are set by hand because ToCalibrationRow does not touch them. It does not fill the root
// fingerprint or the source kind either, so a test that needs those must set them.
CameraCalibration Row(const SkyFitSolution& s = Solution()) {
    CameraCalibration row;
    row.id = 9;
    row.camera_id = kCam;
    ToCalibrationRow(Snapshot(s), row);
    return row;
}

}  // namespace

TEST(CalibrationRows, ColumnsFromSnapshot) {
    SkyFitSolution s = Solution();
    s.photom_valid = true;
    s.converged = false;
    CameraCalibration row;
    // These four values differ from the snapshot's, which has id 9, camera 4 and another
    // fingerprint, so a conversion that overwrote them would be caught.
    row.id = 12;
    row.camera_id = 3;
    row.root_fingerprint = "kept";
    row.source_kind = "manual";
    ToCalibrationRow(Snapshot(s), row);
    EXPECT_EQ(row.id, 12);
    EXPECT_EQ(row.camera_id, 3);
    EXPECT_EQ(row.root_fingerprint, "kept");
    EXPECT_EQ(row.source_kind, "manual");
    EXPECT_EQ(row.model, "pointing_only");
    EXPECT_EQ(row.rms_px, 0.8);
    EXPECT_EQ(row.rms_arcsec, 96.0);
    EXPECT_EQ(row.center_ra, 1.25);
    EXPECT_EQ(row.center_dec, 0.5);
    // Written with the same operations in the same order as the conversion, since the comparison
    // is exact. The value is about 11.46 degrees.
    EXPECT_EQ(row.roll_deg, 0.2 * 180.0 / astro::kPi);
    EXPECT_EQ(row.scale_x, 120.0);
    EXPECT_EQ(row.scale_y, 121.0);
    EXPECT_EQ(row.ref_time, 1768400000.0);
    EXPECT_EQ(row.inliers, 40);
    EXPECT_EQ(row.total, 50);
    EXPECT_EQ(row.mag_lev, 7.5);
    EXPECT_EQ(row.vignetting_coeff, 0.002);
    EXPECT_EQ(row.mag_lev_stddev, 0.25);
    EXPECT_EQ(row.gamma_est, 1.1);
    EXPECT_EQ(row.color_term, 0.05);
    EXPECT_EQ(row.photom_valid, 1);
    EXPECT_EQ(row.image_width, 1920);
    EXPECT_EQ(row.image_height, 1080);
    const nlohmann::json params = nlohmann::json::parse(row.params_json);
    // Only the pointing and the distortion go into the JSON. The statistics live in columns, so
    // the two cannot disagree in a row written this way.
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params.begin().key(), "distortion");  // keys in byte order
    EXPECT_EQ(params["distortion"]["type"], 0);
    EXPECT_EQ(params["pointing"]["roll_rad"], 0.2);
    // The solution was marked as not converged, and the row keeps no trace of that in its JSON.
    EXPECT_EQ(row.params_json.find("converged"), std::string::npos);
}

TEST(CalibrationRows, ModelNamesAndRoll) {
    const struct {
        int type;
        // Types outside 1 to 5 fall back to "pointing_only": 0 as the regular case, 6 and -1 as
        // unknown ones.
        const char* model;
    } models[] = {{0, "pointing_only"}, {1, "radial3"},       {2, "radial5"},       {3, "poly3+radial"},
                  {4, "poly3+radial3"}, {5, "poly3+radial5"}, {6, "pointing_only"}, {-1, "pointing_only"}};
    for (const auto& m : models) {
        SkyFitSolution s = Solution();
        s.distortion.type = m.type;
        EXPECT_EQ(Row(s).model, m.model) << m.type;
    }
    const struct {
        double roll_rad;
        double roll_deg;
    } rolls[] = {{astro::kPi, 180.0}, {-astro::kPi / 2.0, -90.0}};
    for (const auto& r : rolls) {
        SkyFitSolution s = Solution();
        s.pointing.roll_rad = r.roll_rad;
        EXPECT_EQ(Row(s).roll_deg, r.roll_deg) << r.roll_rad;
    }
}

TEST(CalibrationRows, PointingStoredAsItStands) {
    SkyFitSolution s = Solution();
    s.pointing.roll_rad = 7.0;  // not wrapped
    s.pointing.scale_x = 0.0;   // not reconciled
    s.pointing.az_center_rad = 0.3;
    // Writing changes nothing, even for a roll beyond a full turn or a zero scale. Repairs are
    // made on reading: with scale_y at 121, a zero scale_x in the columns is read as 121.
    const nlohmann::json p = nlohmann::json::parse(Row(s).params_json)["pointing"];
    EXPECT_EQ(p["roll_rad"], 7.0);
    EXPECT_EQ(p["scale_x"], 0.0);
    EXPECT_EQ(p["az_center_rad"], 0.3);
}

TEST(CalibrationRows, ConfigImportRow) {
    CameraConfig camera = Camera();
    const CameraCalibration row = MakeConfigImportCalibration(camera, Snapshot());
    // Here -1 marks a row that has no id yet, and below it stands for no parent and no source
    // event.
    EXPECT_EQ(row.id, -1);
    EXPECT_EQ(row.camera_id, kCam);
    EXPECT_EQ(row.source_kind, "config_import");
    EXPECT_EQ(row.auto_generated, 0);
    EXPECT_EQ(row.parent_calibration_id, -1);
    EXPECT_EQ(row.source_event_id, -1);
    EXPECT_TRUE(row.created_at.empty());
    // The snapshot does carry a fingerprint, but it is not copied. The row stays readable because
    // only automatic calibrations must have a stored one.
    EXPECT_TRUE(row.root_fingerprint.empty());
    EXPECT_TRUE(row.source_image_path.empty());
    EXPECT_TRUE(row.quality_json.empty());
    EXPECT_EQ(row.image_width, 1920);
    EXPECT_EQ(row.rms_px, 0.8);
}

TEST(CalibrationSnapshotParse, FailuresLeaveTheOutputAlone) {
    // Starts from a fresh valid row each time, so the changes of one case cannot leak into the
    // next.
    auto with = [](auto change) {
        CameraCalibration row = Row();
        change(row);
        return row;
    };
    SkyFitSolution noScale = Solution();
    noScale.pointing.scale_x = 0.0;
    noScale.pointing.scale_y = 0.0;
    // A row size is either complete or 0x0. 1920x0 is refused although the camera has a full size,
    // while 0x0 is refused only if the camera cannot supply one. A camera that knows just its
    // height, as in 0x720, is still compared with the row.
    const struct Case {
        const char* what;
        CameraCalibration row;
        CameraConfig camera;
        std::string error;  // a prefix for the library's messages
    } cases[] = {
        {"other camera", with([](CameraCalibration& r) { r.camera_id = kCam + 1; }), Camera(),
         "calibration camera mismatch"},
        {"0x0 row, 0x0 camera", with([](CameraCalibration& r) { r.image_width = r.image_height = 0; }), Camera(0, 0),
         "invalid calibration image dimensions"},
        {"width without height", with([](CameraCalibration& r) { r.image_height = 0; }), Camera(),
         "invalid calibration image dimensions"},
        {"negative size", with([](CameraCalibration& r) { r.image_width = -5; }), Camera(0, 0),
         "invalid calibration image dimensions"},
        {"other camera size", Row(), Camera(1280, 720), "calibration image dimensions do not match camera"},
        {"other camera height", Row(), Camera(0, 720), "calibration image dimensions do not match camera"},
        {"array", with([](CameraCalibration& r) { r.params_json = "[1,2]"; }), Camera(),
         "[json.exception.type_error.306] cannot use value() with array"},
        {"cut short", with([](CameraCalibration& r) { r.params_json = "{\"pointing\": {"; }), Camera(),
         "[json.exception.parse_error.101]"},
        {"comment", with([](CameraCalibration& r) { r.params_json = "{} // note"; }), Camera(),
         "[json.exception.parse_error.101]"},
        {"wrong type", with([](CameraCalibration& r) { r.params_json = R"({"pointing":{"scale_x":"big"}})"; }),
         Camera(), "[json.exception.type_error.302]"},
        {"no scale", with([](CameraCalibration& r) {
             // Both sources of the scale have to go: the columns are zeroed and the JSON, which
             // holds a scale too, is emptied so that the columns are used.
             r.scale_x = r.scale_y = 0.0;
             r.params_json.clear();
         }),
         Camera(), "invalid calibration solution"},
        {"automatic without root", with([](CameraCalibration& r) { r.auto_generated = 1; }), Camera(),
         "automatic calibration has no root lineage"},
    };
    for (const Case& c : cases) {
        CalibrationSnapshot out;
        // A marker that no row here contains; if it survives, the failed parse did not write its
        // id into the output.
        out.calibration_id = 77;
        std::string error;
        EXPECT_FALSE(ParseCalibrationSnapshot(c.row, c.camera, StationCfg{}, out, &error)) << c.what;
        // rfind with position 0 tests for a prefix. The JSON library's messages go on with
        // details, so only their beginning is fixed here.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
        EXPECT_EQ(out.calibration_id, 77) << c.what;
        // The error pointer is optional, and a null one must be accepted on the failure path as
        // well.
        EXPECT_FALSE(ParseCalibrationSnapshot(c.row, c.camera, StationCfg{}, out, nullptr)) << c.what;
    }
}

TEST(CalibrationSnapshotParse, SizeFromCameraOrRow) {
    CameraCalibration row = Row();
    // 0x0 means that the row recorded no size, so the camera's is taken.
    row.image_width = row.image_height = 0;
    CalibrationSnapshot out;
    // Filled beforehand to show that a successful parse clears the message instead of leaving an
    // old one.
    std::string error = "stale";
    ASSERT_TRUE(ParseCalibrationSnapshot(row, Camera(), StationCfg{}, out, &error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(out.width, 1920);
    EXPECT_EQ(out.height, 1080);
    // The reverse case: the camera has no size, so there is nothing to compare and the row's size
    // is used.
    ASSERT_TRUE(ParseCalibrationSnapshot(Row(), Camera(0, 0), StationCfg{}, out, &error));
    EXPECT_EQ(out.width, 1920);
    EXPECT_EQ(out.camera_id, kCam);
    EXPECT_EQ(out.calibration_id, 9);
    // The row's JSON does not contain this flag, so the value does not come from there: a stored
    // calibration reads back as converged.
    EXPECT_TRUE(out.solution.converged);
}

TEST(CalibrationSnapshotParse, JsonForms) {
    SkyFitSolution radial = Solution();
    radial.distortion.type = 1;
    radial.distortion.params = {0.5, 0.5, 0.0, 0.0, 0.0, 1e-3};
    // Holds the "pointing" and "distortion" objects, the parts from which the other accepted
    // layouts are built.
    const nlohmann::json top = nlohmann::json::parse(Row(radial).params_json);
    CameraCalibration flat = Row(radial);
    flat.params_json = top.dump();
    CameraCalibration nested = Row(radial);
    // The braces build an object, not an array, because the inner pair starts with a string. The
    // result is the same content one level down, under "solution".
    nested.params_json = nlohmann::json{{"solution", top}}.dump();
    CalibrationSnapshot a, b;
    ASSERT_TRUE(ParseCalibrationSnapshot(flat, Camera(), StationCfg{}, a, nullptr));
    ASSERT_TRUE(ParseCalibrationSnapshot(nested, Camera(), StationCfg{}, b, nullptr));
    // Comparing the written JSON covers every field the writer knows, so the test need not name
    // them.
    EXPECT_EQ(WriteSolutionJson(a.solution), WriteSolutionJson(b.solution));
    EXPECT_EQ(a.solution.distortion.type, 1);

    // Old keys beside the pointing when no distortion object exists.
    CameraCalibration old = Row(radial);
    old.params_json =
        nlohmann::json{
            {"pointing", top["pointing"]}, {"distortion_type", 1}, {"distortion_params", radial.distortion.params}}
            .dump();
    CalibrationSnapshot c;
    ASSERT_TRUE(ParseCalibrationSnapshot(old, Camera(), StationCfg{}, c, nullptr));
    EXPECT_EQ(c.solution.distortion.type, 1);
    EXPECT_EQ(WriteDistortionJson(c.solution.distortion), WriteDistortionJson(a.solution.distortion));

    // Empty JSON: pointing-only from the columns.
    CameraCalibration empty = Row(radial);
    // The row still says "radial3" in its model column, but without JSON there are no distortion
    // parameters, so the type must come back as 0 and not as 1.
    empty.params_json.clear();
    CalibrationSnapshot d;
    ASSERT_TRUE(ParseCalibrationSnapshot(empty, Camera(), StationCfg{}, d, nullptr));
    EXPECT_EQ(d.solution.distortion.type, 0);
    EXPECT_DOUBLE_EQ(d.solution.pointing.ra0_rad, 1.25);
}

TEST(CalibrationSnapshotParse, StatisticsFromColumnsAndScaleReconciled) {
    CameraCalibration row = Row();
    // Here the JSON is a full solution and includes its statistics, with an rms_px of 0.8, so that
    // it contradicts the column set next.
    row.params_json = nlohmann::json{{"solution", WriteSolutionJson(Solution())}}.dump();
    row.rms_px = 2.5;  // the column wins over the JSON's statistics
    CalibrationSnapshot out;
    ASSERT_TRUE(ParseCalibrationSnapshot(row, Camera(), StationCfg{}, out, nullptr));
    EXPECT_EQ(out.solution.rms_px, 2.5);

    CameraCalibration columns = Row();
    columns.params_json.clear();
    // Only one scale is missing. It is taken from the other, 121; with both at zero the row would
    // be refused.
    columns.scale_x = 0.0;
    ASSERT_TRUE(ParseCalibrationSnapshot(columns, Camera(), StationCfg{}, out, nullptr));
    EXPECT_EQ(out.solution.pointing.scale_x, 121.0);
}

TEST(CalibrationSnapshotParse, RootFingerprint) {
    CameraCalibration automatic = Row();
    // An automatic calibration must bring its root along, and the parse returns it as stored
    // instead of computing one.
    automatic.auto_generated = 1;
    automatic.root_fingerprint = "feedfacefeedface";
    CalibrationSnapshot out;
    ASSERT_TRUE(ParseCalibrationSnapshot(automatic, Camera(), StationCfg{}, out, nullptr));
    EXPECT_EQ(out.root_fingerprint, "feedfacefeedface");

    CameraCalibration manual = Row();
    ASSERT_TRUE(ParseCalibrationSnapshot(manual, Camera(), StationCfg{}, out, nullptr));
    EXPECT_EQ(out.root_fingerprint.size(), 16u);
    // Computing it again from the finished snapshot gives the same value, so the result does not
    // change once the fingerprint field is filled.
    EXPECT_EQ(out.root_fingerprint, ComputeRootFingerprint(out));
    manual.id = 10;  // the id is part of the lineage
    CalibrationSnapshot other;
    ASSERT_TRUE(ParseCalibrationSnapshot(manual, Camera(), StationCfg{}, other, nullptr));
    EXPECT_NE(other.root_fingerprint, out.root_fingerprint);
}

// A pointing is normalised at its own moment as its fit saw places: a fit on
// true places (AutoSolve's) gets its centre's horizon without refraction.
TEST(CalibrationSnapshotParse, HorizonValuesFollowTheFitsRefraction) {
    StationCfg station;
    station.latitude = 45.0f;
    station.longitude = 10.0f;
    SkyFitSolution s = Solution();
    // 12 degrees up in the south, where refraction is several arcminutes.
    const ProjectionContext site = SiteContext(station.latitude, station.longitude, s.pointing.ref_time_unix, false);
    // Works backwards: the wanted altitude and azimuth, without refraction, are turned into the
    // right ascension and declination that the solution then stores.
    HorizontalToJ2000(site.jd, site.lat_rad, site.lon_rad, false, 12.0 * astro::kDegToRad, astro::kPi,
                      s.pointing.ra0_rad, s.pointing.dec0_rad);
    // Index 0 receives the altitude without refraction and index 1 the one with it, for the
    // comparison after the loop.
    double alt_by_flag[2] = {0.0, 0.0};
    for (const bool refraction : {false, true}) {
        SCOPED_TRACE(refraction);
        // Set before Row writes the JSON, so the parse has to pick the flag up from the stored
        // text.
        s.pointing.refraction = refraction;
        CalibrationSnapshot out;
        ASSERT_TRUE(ParseCalibrationSnapshot(Row(s), Camera(), station, out, nullptr));
        const SkyFitPointing& p = out.solution.pointing;
        EXPECT_EQ(p.refraction, refraction);
        ProjectionContext context = site;
        context.refraction = refraction;
        double alt = 0.0;
        double az = 0.0;
        // The expected horizon position is computed from the parsed centre with the flag of this
        // pass; using the other flag would shift the altitude.
        J2000ToHorizontal(context.jd, context.lat_rad, context.lon_rad, refraction, p.ra0_rad, p.dec0_rad, alt, az);
        EXPECT_DOUBLE_EQ(p.alt_center_rad, alt);
        EXPECT_DOUBLE_EQ(p.az_center_rad, az);
        // 960 and 540 are half of 1920 and 1080, so the rotation is taken at the image centre,
        // with the parsed distortion applied.
        EXPECT_DOUBLE_EQ(p.rotation_from_horiz_rad,
                         p.RotationFromHorizon(context, 960.0, 540.0, &out.solution.distortion, false));
        alt_by_flag[refraction ? 1 : 0] = p.alt_center_rad;
    }
    // Without refraction the conversion there and back must return to 12 degrees. The tolerance of
    // 1e-6 radians is about 0.2 arcseconds.
    EXPECT_NEAR(alt_by_flag[0], 12.0 * astro::kDegToRad, 1e-6);
    // Refraction lifts the apparent place, so the second altitude must be higher, here by more
    // than 3 arcminutes (3/60 of a degree).
    EXPECT_GT(alt_by_flag[1] - alt_by_flag[0], 3.0 / 60.0 * astro::kDegToRad);
}

// Rows from before the flag: the per-event solve's are known to be refracted;
// any other is assumed so, and that is said once per calibration.
TEST(CalibrationSnapshotParse, RowsWithoutTheFlagAreReadAsTheirSourceTells) {
    const struct Case {
        // The ids differ from case to case because the warning is given once per calibration; with
        // a shared id, an earlier case would silence a later one.
        int id;
        const char* source_kind;
        bool logged;
    } cases[] = {
        {780001, "event_stack", false},
        {780002, "event_recalibration", false},
        {780003, "manual", true},
        {780004, "config_import", true},
        {780005, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_kind);
        SkyFitSolution fitted = Solution();
        // Stored as false before the key is erased, so a true after parsing can only come from the
        // rule for missing flags.
        fitted.pointing.refraction = false;
        CameraCalibration row = Row(fitted);
        row.id = c.id;
        row.source_kind = c.source_kind;
        nlohmann::json params = nlohmann::json::parse(row.params_json);
        params["pointing"].erase("refraction");
        row.params_json = params.dump();

        LogCapture log;
        // Reading the same row three times must give the same answer each time but no more than
        // one log line.
        for (int read = 0; read < 3; ++read) {
            CalibrationSnapshot out;
            ASSERT_TRUE(ParseCalibrationSnapshot(row, Camera(), StationCfg{}, out, nullptr));
            EXPECT_TRUE(out.solution.pointing.refraction);
        }
        const std::string line =
            "warning|Calibration: no refraction flag stored, assumed refracted calibration_id=" + std::to_string(c.id) +
            " camera_id=" + std::to_string(kCam) + " source_kind=" + c.source_kind;
        // Compares the complete list of lines, so a repeated warning fails as well, as does any
        // line at all for the two event kinds.
        EXPECT_EQ(log.Lines(), c.logged ? std::vector<std::string>{line} : std::vector<std::string>{});
    }
}
