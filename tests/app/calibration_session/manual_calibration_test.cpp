// Saving the calibration page's session as a manual calibration and loading
// stored calibrations back into it, on a real database.
#include "app/app_state.h"
#include "app/database_access.h"
#include "app/calibration_session/manual_calibration.h"
#include "astro/calibration_store.h"
#include "astro/projection.h"
#include "astro/time_coords.h"
#include "tests/store/calstate_fixture.h"
#include "tests/support/log_capture.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace calstate_test;

namespace {

// Saves a prepared session with SaveSkyFitCalibration, then checks the config, the calibration
// store and the database rows it filled, and loads the rows back with LoadActiveCalibration. SetUp
// gives the tests one camera and a session that can be saved; a test then bends the session, the
// stored row or the tables before the next call. The save leaves the new calibration's id in the
// config camera's activeCalibrationId, and the tests take it from there, so a save must have
// succeeded before a load. Config and database are reached through globals, which SetUp fills and
// TearDown empties again.
class ManualCalibration : public CalibrationStateTest {
protected:
    // Built on the same db that SetUp puts in DataBaseInstance, so what a save writes can be read
    // straight from db.
    CalibrationStateService state{&db, &DataBaseMutex};
    CalibrationStore store;
    CameraConfig camera;
    CalibrationPageState session;

    void SetUp() override {
        camera = AddCamera();
        camera.width = kWidth;
        camera.height = kHeight;
        // The list holds just this camera, which is why the tests can read the result of a save
        // from cameras[0].
        TheAppConfig.cameras = {camera};
        DataBaseInstance = &db;
        session.width = kWidth;
        session.height = kHeight;
        // The values the tests expect literally, such as right ascension 1.25, roll 0.2 and RMS
        // 0.8, come from this solution; the two lines after it change the distortion and nothing
        // else.
        session.solution = BaseSolution();
        session.solution.distortion.type = 1;
        session.solution.distortion.params = {0.5, 0.5, 0.0, 0.0, 0.0, 1e-3};
        // The largest id stands in the middle on purpose. The next free id must come out as 9 + 1
        // = 10, where going by the last star would give 6, and a list sorted by id would have star
        // 5, not the locked 9, at index 1.
        for (int id : {3, 9, 5}) {
            StarObservation o;
            o.id = id;
            o.x = 100.0 + id;
            o.y = 200.0 + id;
            o.peak = 50.0;
            o.mag = 4.0;
            o.locked = id == 9;
            // 0.75 has an exact float form, so the tests can compare it with equality after the
            // trip through the database.
            o.quality = 0.75f;
            session.observations.push_back(o);
        }
        // Star 5 stays unmatched, so three stars are stored against two matches. The residual
        // fields here are zero; the real residuals are in the list below, one entry per match in
        // the same order.
        session.matches = {{3, 424, 1.0, 0.0, 0.0}, {9, 1708, 0.5, 0.0, 0.0}};
        session.residuals = {{0.1, -0.2, 0.25, 30.0}, {-0.3, 0.4, 0.5, 60.0}};
    }
    // db belongs to the fixture and dies with it, so the global pointer must be cleared before
    // that.
    void TearDown() override {
        DataBaseInstance = nullptr;
        TheAppConfig.cameras.clear();
    }
    // Saves the fixture's own session for its own camera. Tests that need another session, camera
    // id or store call SaveSkyFitCalibration directly.
    bool Save(std::string* error) { return SaveSkyFitCalibration(session, camera.id, &store, &state, error); }
};

}  // namespace

TEST_F(ManualCalibration, SaveThenLoadRoundTrip) {
    std::string error;
    ASSERT_TRUE(Save(&error)) << error;
    // The id can be read after the save has succeeded; SaveChecks shows that it is -1 as long as
    // saves are refused.
    const int id = TheAppConfig.cameras[0].activeCalibrationId;
    ASSERT_GE(id, 0);
    EXPECT_TRUE(TheAppConfig.cameras[0].calibEnabled);
    EXPECT_EQ(TheAppConfig.cameras[0].calibRmsPx, 0.8);
    auto published = store.Get(camera.id);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->calibration_id, id);
    // The same fingerprint has to be in the published calibration and in the row, which is
    // compared further down.
    EXPECT_TRUE(IsLowerHex(published->root_fingerprint, 16));

    const CameraCalibration row = db.GetCalibration(id);
    EXPECT_EQ(row.camera_id, camera.id);
    EXPECT_EQ(row.model, "radial3");
    EXPECT_EQ(row.source_kind, "manual");
    EXPECT_EQ(row.auto_generated, 0);
    // A manual calibration has neither a parent nor a source event, and -1 stands for both.
    EXPECT_EQ(row.parent_calibration_id, -1);
    EXPECT_EQ(row.source_event_id, -1);
    EXPECT_EQ(row.root_fingerprint, published->root_fingerprint);
    // Roll is stored in degrees, so 0.2 rad becomes about 11.459 and needs a tolerance. The right
    // ascension stays in radians and is compared exactly.
    EXPECT_NEAR(row.roll_deg, 0.2 * 180.0 / 3.141592653589793, 1e-12);
    EXPECT_EQ(row.center_ra, 1.25);
    EXPECT_EQ(row.image_width, kWidth);
    EXPECT_EQ(row.photom_valid, 1);
    // The raw text is tested because parsing loses the written order: nlohmann::json sorts object
    // keys, so the key list below comes out alphabetical whatever the text looked like.
    EXPECT_THAT(row.params_json, ::testing::StartsWith("{\"distortion\":{"));
    const nlohmann::json params = nlohmann::json::parse(row.params_json);
    std::vector<std::string> keys;
    for (auto it = params.begin(); it != params.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("distortion", "distortion_params", "distortion_type", "pointing"));
    EXPECT_EQ(params["distortion_type"], 1);
    const auto stars = db.GetCalibrationStars(id);
    ASSERT_EQ(stars.size(), 3u);
    EXPECT_EQ(stars[1].locked, 1);
    const auto matches = db.GetCalibrationMatches(id);
    ASSERT_EQ(matches.size(), 2u);
    // Row 1 joins match 1 with residual 1 of the session: star 1708 with dy 0.4 and 60.0
    // arcseconds.
    EXPECT_EQ(matches[1].catalog_id, 1708);
    EXPECT_EQ(matches[1].residual_dy, 0.4);
    EXPECT_EQ(matches[1].residual_arcsec, 60.0);

    CalibrationPageState loaded;
    ASSERT_TRUE(LoadActiveCalibration(loaded, id, &error)) << error;
    EXPECT_EQ(loaded.width, kWidth);
    EXPECT_TRUE(loaded.has_initial_guess);
    EXPECT_NEAR(loaded.solution.pointing.roll_rad, 0.2, 1e-12);
    EXPECT_EQ(loaded.solution.distortion.type, 1);
    EXPECT_EQ(loaded.solution.rms_px, 0.8);
    EXPECT_TRUE(loaded.solution.converged);
    EXPECT_EQ(loaded.next_obs_id, 10);
    ASSERT_EQ(loaded.observations.size(), 3u);
    // Peak and magnitude do not survive the trip: the session had 50.0 and 4.0, and the load gives
    // 0.0 and 99.0.
    EXPECT_EQ(loaded.observations[0].peak, 0.0);
    EXPECT_EQ(loaded.observations[0].mag, 99.0);
    EXPECT_EQ(loaded.observations[0].quality, 0.75f);
    ASSERT_EQ(loaded.matches.size(), 2u);
    // The session's match held 0.0 here. The load fills the field from the stored residual 0.25
    // and also rebuilds the separate residual list.
    EXPECT_EQ(loaded.matches[0].residual_px, 0.25);
    EXPECT_EQ(loaded.residuals[1].dx, -0.3);
}

TEST_F(ManualCalibration, SaveChecks) {
    // Changes a copy of the session, so the fixture's own one stays valid for the calls after the
    // table.
    auto with = [this](auto change) {
        CalibrationPageState s = session;
        change(s);
        return s;
    };
    const struct {
        CalibrationPageState session;
        const char* error;
    } cases[] = {
        {with([](CalibrationPageState& s) { s.solution.converged = false; }), "no converged solution"},
        {with([](CalibrationPageState& s) { s.height = 0; }), "invalid calibration image dimensions"},
        {with([](CalibrationPageState& s) { s.residuals.pop_back(); }), "residual count does not match matches"},
        {with([](CalibrationPageState& s) { s.width = 1280; }), "calibration image dimensions do not match camera"},
        {with([](CalibrationPageState& s) { s.solution.pointing.scale_x = s.solution.pointing.scale_y = 0.0; }),
         "invalid calibration solution"},
    };
    std::string error;
    // The cases share one error string, so each refusal has to replace the message of the one
    // before.
    for (const auto& c : cases) {
        EXPECT_FALSE(SaveSkyFitCalibration(c.session, camera.id, &store, &state, &error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(SaveSkyFitCalibration(session, camera.id + 100, &store, &state, &error));
    EXPECT_EQ(error, "camera not found");
    EXPECT_FALSE(SaveSkyFitCalibration(session, camera.id, nullptr, &state, &error));
    EXPECT_EQ(error, "calibration persistence is unavailable");
    // The session, store and state are valid again here, which leaves the missing database as the
    // reason for the refusal.
    DataBaseInstance = nullptr;
    EXPECT_FALSE(Save(&error));
    EXPECT_EQ(error, "no database");
    // One look after the last refusal covers the earlier ones too, since a row left by any of them
    // would still be counted.
    EXPECT_EQ(Count("cameraCalibration"), 0);
    EXPECT_EQ(store.Get(camera.id), nullptr);
    EXPECT_EQ(TheAppConfig.cameras[0].activeCalibrationId, -1);

    // Without residuals every match stores zeros.
    DataBaseInstance = &db;
    // An empty residual list is accepted beside two matches, while one residual for two matches is
    // refused in the table above.
    session.residuals.clear();
    ASSERT_TRUE(Save(&error)) << error;
    for (const auto& m : db.GetCalibrationMatches(TheAppConfig.cameras[0].activeCalibrationId)) {
        EXPECT_EQ(m.residual_dx, 0.0);
        EXPECT_EQ(m.residual_px, 0.0);
    }
}

// Three loads fail at different points: on the image size, on an unknown id and on reading the
// stars. The 42 in next_obs_id shows whether the session was touched.
TEST_F(ManualCalibration, LoadKeepsTheSessionOnRefusal) {
    std::string error;
    ASSERT_TRUE(Save(&error)) << error;
    const int id = TheAppConfig.cameras[0].activeCalibrationId;

    CalibrationPageState other;
    other.width = 1280;
    other.height = 720;
    other.next_obs_id = 42;
    EXPECT_FALSE(LoadActiveCalibration(other, id, &error));
    EXPECT_EQ(error, "calibration image dimensions do not match image");
    EXPECT_EQ(other.next_obs_id, 42);

    EXPECT_FALSE(LoadActiveCalibration(other, id + 100, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(other.next_obs_id, 42);

    // A size of 0 by 0 gets past the size check that refused 1280 by 720, so this load reaches the
    // missing star table.
    other.width = other.height = 0;
    Storage().Exec("DROP TABLE \"cameraCalibrationStar\"");
    EXPECT_FALSE(LoadActiveCalibration(other, id, &error));
    EXPECT_FALSE(error.empty());
    // The calibration row was still there to be read, yet its width was not taken over: the
    // session changes after the stars have been read too, not before.
    EXPECT_EQ(other.width, 0);
    EXPECT_EQ(other.next_obs_id, 42);
}

TEST_F(ManualCalibration, UnreadableParamsLoadPointingOnly) {
    std::string error;
    ASSERT_TRUE(Save(&error)) << error;
    const int id = TheAppConfig.cameras[0].activeCalibrationId;
    CameraCalibration row = db.GetCalibration(id);
    // The text breaks off inside the distortion array, after a complete pointing with 2.0. The
    // load must still give 1.25 from the row's own column, so nothing is taken from the readable
    // half.
    row.params_json = "{\"pointing\": {\"ra0_rad\": 2.0}, \"distortion\": [";
    Storage().Update(CameraCalibrationTable(), row);

    CalibrationPageState loaded;
    loaded.solution.distortion.type = 5;  // must not survive the load
    LogCapture log;
    ASSERT_TRUE(LoadActiveCalibration(loaded, id, &error)) << error;
    EXPECT_EQ(loaded.solution.distortion.type, 0);
    EXPECT_EQ(loaded.solution.pointing.ra0_rad, 1.25);
    EXPECT_EQ(loaded.observations.size(), 3u);
    EXPECT_THAT(
        log.Lines(),
        ::testing::Contains(::testing::StartsWith("warning|LoadActiveCalibration: calibration " + std::to_string(id) +
                                                  " params_json unreadable: [json.exception.parse_error")));
}

// A fit on true places (AutoSolve's, under the session's refracting context)
// is stored and loaded back with its centre's horizon unrefracted; a row
// without the flag is read as refracted, never with the previous session's.
TEST_F(ManualCalibration, TheFitsRefractionDecidesHowItIsStoredAndLoaded) {
    // The session's context refracts in all three cases, so a save that used its flag instead of
    // the fit's would store the wrong altitude for the first.
    session.proj_ctx = SiteContext(45.0, 10.0, kNightStart, true);
    const ProjectionContext& c = session.proj_ctx;
    const struct {
        const char* what;
        bool fitted_refracted;
        bool recorded;
        bool loaded_refracted;
    } cases[] = {
        {"true places", false, true, false},
        {"refracted", true, true, true},
        {"no flag stored", false, false, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        session.solution.pointing.refraction = k.fitted_refracted;
        std::string error;
        ASSERT_TRUE(Save(&error)) << error;
        const int id = TheAppConfig.cameras[0].activeCalibrationId;
        CameraCalibration row = db.GetCalibration(id);
        nlohmann::json params = nlohmann::json::parse(row.params_json);
        const SkyFitPointing& p = session.solution.pointing;
        const double jd = UnixToJulianDate(p.ref_time_unix);
        double alt = 0.0;
        double az = 0.0;
        J2000ToHorizontal(jd, c.lat_rad, c.lon_rad, k.fitted_refracted, p.ra0_rad, p.dec0_rad, alt, az);
        EXPECT_DOUBLE_EQ(params["pointing"]["alt_center_rad"].get<double>(), alt);
        // Takes the flag out of a row that was saved unrefracted. Its stored altitude stays
        // unrefracted too, but the load below must return the refracted one, so the stored number
        // cannot simply be copied.
        if (!k.recorded) {
            params["pointing"].erase("refraction");
            row.params_json = params.dump();
            Storage().Update(CameraCalibrationTable(), row);
        }

        LogCapture log;
        // Two loads of the same row check that the warning comes once for the calibration, not
        // once per load.
        for (int load = 0; load < 2; ++load) {
            CalibrationPageState loaded;
            loaded.proj_ctx = c;
            loaded.solution.pointing.refraction = !k.loaded_refracted;  // must not survive the load
            ASSERT_TRUE(LoadActiveCalibration(loaded, id, &error)) << error;
            EXPECT_EQ(loaded.solution.pointing.refraction, k.loaded_refracted);
            J2000ToHorizontal(jd, c.lat_rad, c.lon_rad, k.loaded_refracted, p.ra0_rad, p.dec0_rad, alt, az);
            EXPECT_NEAR(loaded.solution.pointing.alt_center_rad, alt, 1e-12);
        }
        // The closing space ends the number, so id 1 does not also match a line about id 12.
        const std::string assumed =
            "warning|Calibration: no refraction flag stored, assumed refracted calibration_id=" + std::to_string(id) +
            " ";
        const std::vector<std::string> lines = log.Lines();
        const auto said =
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(assumed, 0) == 0; });
        EXPECT_EQ(said, k.recorded ? 0 : 1);
    }
}

// A stored observation id of 2147483647 (reachable through import, save and
// load) leaves no next id: the loaded stars are renumbered with their matches,
// and a pick pending on the page before the load is dropped.
TEST_F(ManualCalibration, LoadRenumbersIdsWithoutRoomAndDropsThePick) {
    // This is the locked star, formerly id 9, and its match has to follow it. The largest 32-bit
    // integer leaves no value for an id above it.
    session.observations[1].id = 2147483647;
    session.matches[1].obs_id = 2147483647;
    std::string error;
    ASSERT_TRUE(Save(&error)) << error;
    const int id = TheAppConfig.cameras[0].activeCalibrationId;

    CalibrationPageState loaded;
    loaded.selected_obs_id = 5;
    loaded.match_mode = 1;
    loaded.match_obs_id = 5;
    ASSERT_TRUE(LoadActiveCalibration(loaded, id, &error)) << error;
    ASSERT_EQ(loaded.observations.size(), 3u);
    // The whole list is renumbered by position, not just the star with the largest id: 3,
    // 2147483647, 5 become 1, 2, 3, and the next id is 4.
    EXPECT_EQ(loaded.observations[0].id, 1);
    EXPECT_EQ(loaded.observations[1].id, 2);
    EXPECT_EQ(loaded.observations[2].id, 3);
    EXPECT_TRUE(loaded.observations[1].locked);  // the star that had the largest id
    ASSERT_EQ(loaded.matches.size(), 2u);
    EXPECT_EQ(loaded.matches[0].obs_id, 1);
    EXPECT_EQ(loaded.matches[1].obs_id, 2);
    EXPECT_EQ(loaded.next_obs_id, 4);
    EXPECT_EQ(loaded.selected_obs_id, -1);
    EXPECT_EQ(loaded.match_mode, 0);
    EXPECT_EQ(loaded.match_obs_id, -1);
}
