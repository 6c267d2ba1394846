// Start-up loading and embedded-calibration import on a real database.
#include "app/calibration_loading.h"
#include "astro/projection.h"
#include "astro/time_coords.h"
#include "store/calibration_snapshot_rows.h"
#include "tests/store/calstate_fixture.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

using namespace calstate_test;

namespace {

// Every column of the row, exactly.
std::string RowText(const CameraCalibration& c) {
    // The {:a} fields print floating-point values in hexadecimal, which rounds nothing away: a
    // change in the last bit of a value already gives a different text.
    return fmt::format(
        "{}|{}|{}|{:a}|{:a}|{:a}|{:a}|{:a}|{:a}|{:a}|{:a}|{}|{}|{}|{}|{:a}|{:a}|{:a}|{:a}|{:a}|{}|{}|{}|{}|{}|{}|{}|"
        "{}|{}|{}",
        c.id, c.camera_id, c.model, c.rms_px, c.rms_arcsec, c.center_ra, c.center_dec, c.roll_deg, c.scale_x, c.scale_y,
        c.ref_time, c.inliers, c.total, c.params_json, c.created_at, c.mag_lev, c.vignetting_coeff, c.mag_lev_stddev,
        c.gamma_est, c.color_term, c.photom_valid, c.auto_generated, c.parent_calibration_id, c.root_fingerprint,
        c.source_kind, c.source_event_id, c.source_image_path, c.image_width, c.image_height, c.quality_json);
}

// Runs the loader against the database of the base fixture. A test that depends on the site
// changes station before it calls Load.
class CalibrationLoading : public CalibrationStateTest {
protected:
    StationCfg station;

    // Works on a copy and returns it, so the camera passed in keeps its fields. The image size is
    // set along with the solution because an embedded calibration is not imported for a camera of
    // unknown size.
    CameraConfig WithEmbedded(CameraConfig camera) {
        camera.width = kWidth;
        camera.height = kHeight;
        camera.calibEnabled = true;
        camera.embeddedCalibration.enabled = true;
        camera.embeddedCalibration.has_solution = true;
        camera.embeddedCalibration.solution = BaseSolution();
        return camera;
    }
    // The camera goes in by reference because the loader writes the active calibration id and the
    // enabled flag back to it.
    bool Load(CameraConfig& camera, CalibrationSnapshot* out, std::string* error) {
        return LoadOrImportCalibrationSnapshot(camera, station, service, out, error);
    }
};

}  // namespace

// Three places disagree about the active calibration: the state row names the second, the camera
// row the first and the camera in memory none. The state row has to decide.
TEST_F(CalibrationLoading, StateRowWinsOverCameraRow) {
    CameraConfig camera = AddCamera();
    const CalibrationSnapshot first = AddCalibratedCamera(camera);
    SkyFitSolution moved = BaseSolution();
    moved.pointing.ra0_rad = 1.3;
    const CalibrationSnapshot second = AddCalibratedCamera(camera, moved);
    CameraConfig stale = camera;  // the camera row still names the first
    stale.activeCalibrationId = first.calibration_id;
    db.UpdateCamera(stale);

    CameraConfig inMemory = camera;
    // Cleared beforehand, so the id and the flag expected below can only come from the load.
    inMemory.activeCalibrationId = -1;
    inMemory.calibEnabled = false;
    CalibrationSnapshot out;
    std::string error;
    ASSERT_TRUE(Load(inMemory, &out, &error)) << error;
    EXPECT_EQ(inMemory.activeCalibrationId, second.calibration_id);
    EXPECT_TRUE(inMemory.calibEnabled);
    EXPECT_EQ(out.calibration_id, second.calibration_id);
    EXPECT_EQ(out.root_fingerprint, second.root_fingerprint);
}

// The first load imports the embedded solution as a new row. Later loads must find that row,
// although the camera still carries a usable embedded solution.
TEST_F(CalibrationLoading, EmbeddedImportedOnceThenLoaded) {
    CameraConfig camera = WithEmbedded(AddCamera());
    CalibrationSnapshot out;
    std::string error;
    ASSERT_TRUE(Load(camera, &out, &error)) << error;
    EXPECT_GE(out.calibration_id, 0);
    EXPECT_TRUE(IsLowerHex(out.root_fingerprint, 16));
    EXPECT_EQ(camera.activeCalibrationId, out.calibration_id);
    const CameraCalibration imported = db.GetCalibration(out.calibration_id);
    EXPECT_EQ(imported.source_kind, "config_import");
    EXPECT_EQ(imported.root_fingerprint, out.root_fingerprint);
    // An embedded solution brings no stars or matches with it, so the import must not add rows for
    // them.
    EXPECT_EQ(Count("cameraCalibrationStar"), 0);
    EXPECT_EQ(Count("cameraCalibrationMatch"), 0);
    EXPECT_EQ(State(camera.id).active_calibration_id, out.calibration_id);

    // The next start takes the load branch and rewrites the row unchanged.
    CameraConfig restarted = WithEmbedded(camera);
    // Without an id in memory, the loader has to find the imported row through the database. A
    // second import would show as a count of 2.
    restarted.activeCalibrationId = -1;
    CalibrationSnapshot again;
    ASSERT_TRUE(Load(restarted, &again, &error)) << error;
    EXPECT_EQ(Count("cameraCalibration"), 1);
    EXPECT_EQ(again.calibration_id, out.calibration_id);
    EXPECT_EQ(again.root_fingerprint, out.root_fingerprint);
    // Taken after the first reload and compared after the next one: loading the same row
    // repeatedly must not let any column drift.
    const std::string afterFirst = RowText(db.GetCalibration(out.calibration_id));
    ASSERT_TRUE(Load(restarted, &again, &error)) << error;
    EXPECT_EQ(RowText(db.GetCalibration(out.calibration_id)), afterFirst);
}

// The imported row's horizon values are those of the way the embedded
// solution was fitted: without refraction for a fit on true places.
TEST_F(CalibrationLoading, ImportNormalisesAsTheEmbeddedFitSawRefraction) {
    station.latitude = 45.0f;
    station.longitude = 10.0f;
    // Each pass adds a camera of its own, so the second import does not meet the calibration of
    // the first.
    for (const bool refraction : {false, true}) {
        SCOPED_TRACE(refraction);
        CameraConfig camera = WithEmbedded(AddCamera(refraction ? "refracted" : "true places"));
        SkyFitPointing& embedded = camera.embeddedCalibration.solution.pointing;
        embedded.refraction = refraction;
        // The expected altitude and azimuth are computed before the load, from the embedded centre
        // and with the same refraction flag as the fit. An import that ignored the flag would miss
        // them in one of the two passes.
        const ProjectionContext context =
            SiteContext(station.latitude, station.longitude, embedded.ref_time_unix, refraction);
        double alt = 0.0;
        double az = 0.0;
        J2000ToHorizontal(context.jd, context.lat_rad, context.lon_rad, refraction, embedded.ra0_rad, embedded.dec0_rad,
                          alt, az);
        CalibrationSnapshot out;
        std::string error;
        ASSERT_TRUE(Load(camera, &out, &error)) << error;
        // Reads the stored JSON as well as the returned snapshot, since the row and the snapshot
        // could differ.
        const nlohmann::json pointing =
            nlohmann::json::parse(db.GetCalibration(out.calibration_id).params_json).at("pointing");
        EXPECT_EQ(pointing.at("refraction").get<bool>(), refraction);
        EXPECT_DOUBLE_EQ(pointing.at("alt_center_rad").get<double>(), alt);
        EXPECT_DOUBLE_EQ(pointing.at("az_center_rad").get<double>(), az);
        EXPECT_EQ(out.solution.pointing.refraction, refraction);
        EXPECT_DOUBLE_EQ(out.solution.pointing.alt_center_rad, alt);
    }
}

// Each case must fail with its exact error text, and none may leave a calibration row behind.
// Three of them carry an embedded solution or lack one in different ways but share one text.
TEST_F(CalibrationLoading, FailureTexts) {
    CameraConfig unsized = WithEmbedded(AddCamera("unsized"));
    unsized.width = 0;
    CameraConfig plain = AddCamera("plain");
    CameraConfig gone = AddCamera("gone");
    gone.activeCalibrationId = 999;  // the in-memory id is used when the database has none
    // Never added to the database, so it has only the default id, which the loader must refuse.
    CameraConfig negative;
    CameraConfig invalid = WithEmbedded(AddCamera("invalid"));
    // Both scales are zero while the size and the flags stay usable, so the solution itself is
    // what gets refused.
    invalid.embeddedCalibration.solution.pointing.scale_x = 0.0;
    invalid.embeddedCalibration.solution.pointing.scale_y = 0.0;
    CalibrationSnapshot out;
    const struct {
        const char* what;
        CameraConfig camera;
        CalibrationSnapshot* out;
        const char* error;
    } cases[] = {
        {"negative id", negative, &out, "invalid camera"},
        {"no output", plain, nullptr, "invalid camera"},
        {"nothing to import", plain, &out, "no valid embedded calibration to import"},
        {"size unknown", unsized, &out, "no valid embedded calibration to import"},
        {"invalid embedded", invalid, &out, "no valid embedded calibration to import"},
        {"row gone", gone, &out, "calibration_not_found"},
    };
    for (const auto& c : cases) {
        // The table is const and Load changes its camera, so each case runs on a copy.
        CameraConfig camera = c.camera;
        std::string error;
        EXPECT_FALSE(Load(camera, c.out, &error)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Refused imports must stop before they write anything; one row here would mean a partial
    // import.
    EXPECT_EQ(Count("cameraCalibration"), 0);
}

TEST_F(CalibrationLoading, LineageRefusalIsReported) {
    CameraConfig camera = AddCamera();
    AddCalibratedCamera(camera);
    // The state row names a different root than the row now yields.
    CameraCalibrationState state = State(camera.id);
    state.root_fingerprint = "0000000000000000";
    // Writes the state row directly. The active id stays valid and only the root differs, so the
    // load must fail on the root and not on a missing calibration.
    Storage().Update(CameraCalibrationStateTable(), state);
    CalibrationSnapshot out;
    std::string error;
    EXPECT_FALSE(Load(camera, &out, &error));
    EXPECT_EQ(error, "calibration_state_changed");
}

// The embedded calibration is copied only to a camera that has no calibration id and whose size
// does not contradict the file's.
TEST(CopyEmbeddedCalibration, SizesAndExistingIds) {
    CameraConfig file;
    file.width = 1920;
    file.height = 1080;
    file.calibEnabled = true;
    file.embeddedCalibration.enabled = true;
    file.embeddedCalibration.has_solution = true;
    // 1280x720 has the same shape as 1920x1080, each side being smaller by the factor 1.5. It is
    // still refused: a solution is not rescaled to another image size.
    CameraConfig smaller;
    smaller.width = 1280;
    smaller.height = 720;
    EXPECT_FALSE(CopyEmbeddedCalibration(file, smaller));
    // Its size is left at the default, as with the unsized camera below that is accepted, so the
    // id alone causes the refusal.
    CameraConfig bound;
    bound.activeCalibrationId = 5;  // even one whose row is gone
    EXPECT_FALSE(CopyEmbeddedCalibration(file, bound));
    CameraConfig unsized;
    // A camera without a size of its own takes over the file's size, together with the enabled
    // flag and the solution.
    ASSERT_TRUE(CopyEmbeddedCalibration(file, unsized));
    EXPECT_EQ(unsized.width, 1920);
    EXPECT_EQ(unsized.height, 1080);
    EXPECT_TRUE(unsized.calibEnabled);
    EXPECT_TRUE(unsized.embeddedCalibration.Usable());
}
