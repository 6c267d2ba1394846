// Configuration, station and camera rows: round trips, the lowest row wins,
// normalisation on load and store, and refusals that protect stored rows.
#include "store/config_normalize.h"
#include "store/database.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>

namespace {

// Works on the file from two sides: through DataBase, and through short-lived plain SQLite
// connections that skip its normalisation. That lets a test plant rows DataBase would not write
// and see the exact stored text.
class ConfigRows : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "vt.db";
    // Held by pointer so that Reopen can destroy the database and build another on the same path
    // within one test.
    std::unique_ptr<DataBase> db = std::make_unique<DataBase>(path);

    void Reopen() {
        // The old database must be gone before the new one is built; with the assignment alone,
        // both would be open at once for a moment.
        db.reset();
        db = std::make_unique<DataBase>(path);
    }
    void Raw(const std::string& sql) {
        // Opened without the create flag, so a wrong path throws and does not make a new empty
        // file. The connection closes when the function returns.
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        raw.exec(sql);
    }
    std::string RawText(const std::string& sql) {
        // Opens read-only by default. Numbers come back as text too, which is why counts are
        // compared with strings such as "1".
        SQLite::Database raw(path);
        return raw.execAndGet(sql).getString();
    }
};

TEST_F(ConfigRows, EmptyTableKeepsDefaultsAndFirstSaveInsertsOneRow) {
    AppConfig config;
    config.detConf = 0.7f;
    // An empty table is not a failure: the load reports true, leaves the id at -1 and keeps the
    // 0.7 set before the call.
    ASSERT_TRUE(db->LoadConfigRows(config));
    EXPECT_EQ(config.id, -1);
    EXPECT_FLOAT_EQ(config.detConf, 0.7f);
    EXPECT_EQ(config.station.name, "MySite");
    EXPECT_TRUE(config.cameras.empty());

    // With id -1 and no stored row the save inserts and writes the new id back into the record, so
    // that later saves update that row.
    db->SaveConfig(config);
    EXPECT_GE(config.id, 1);
    EXPECT_EQ(RawText("SELECT COUNT(*) FROM config"), "1");
}

TEST_F(ConfigRows, ConfigAndStationSurviveARestart) {
    AppConfig config;
    config.data = "/srv/meteors";
    config.overlayWatermark = false;
    config.storage_layout = "flat";
    config.classifier_options = "{ \"threshold\" : 0.4 }";
    config.font_scale = 1.25f;
    db->SaveConfig(config);
    // The save also rewrites the caller's text in compact form, so the record and the row agree
    // without a reload.
    EXPECT_EQ(config.classifier_options, "{\"threshold\":0.4}");
    config.station.name = "Ridge";
    config.station.latitude = -33.5f;
    // The station is changed after the config was saved and is stored by its own call, which gives
    // it an id as well.
    db->UpsertStation(config.station);
    ASSERT_GE(config.station.id, 1);

    // A fresh database object on the same file shows that the values come from disk and not from
    // anything held in memory.
    Reopen();
    AppConfig loaded;
    ASSERT_TRUE(db->LoadConfigRows(loaded));
    EXPECT_EQ(loaded.id, config.id);
    EXPECT_EQ(loaded.data, "/srv/meteors");
    EXPECT_FALSE(loaded.overlayWatermark);
    EXPECT_EQ(loaded.storage_layout, "flat");
    EXPECT_EQ(loaded.classifier_options, "{\"threshold\":0.4}");
    EXPECT_FLOAT_EQ(loaded.font_scale, 1.25f);
    EXPECT_EQ(loaded.station.id, config.station.id);
    EXPECT_EQ(loaded.station.name, "Ridge");
    EXPECT_FLOAT_EQ(loaded.station.latitude, -33.5f);
}

TEST_F(ConfigRows, LowestIdIsLoadedAndUpdatedOthersUntouched) {
    // The higher id goes in first, so a load that took the first inserted row would give 'nine'
    // and fail here.
    Raw("INSERT INTO config (id, data) VALUES (9, 'nine')");
    Raw("INSERT INTO config (id, data) VALUES (4, 'four')");
    Raw("INSERT INTO station (id, name) VALUES (8, 'eight')");
    Raw("INSERT INTO station (id, name) VALUES (3, 'three')");
    AppConfig config;
    ASSERT_TRUE(db->LoadConfigRows(config));
    EXPECT_EQ(config.id, 4);
    EXPECT_EQ(config.data, "four");
    EXPECT_EQ(config.station.name, "three");
    config.data = "changed";
    // The update goes to id 4, which the load put into the record; row 9 must keep its text.
    db->SaveConfig(config);
    EXPECT_EQ(RawText("SELECT data FROM config WHERE id = 4"), "changed");
    EXPECT_EQ(RawText("SELECT data FROM config WHERE id = 9"), "nine");

    // A second station row by a negative id; the lowest still wins.
    StationCfg extra;
    extra.name = "extra";
    db->UpsertStation(extra);
    AppConfig again;
    ASSERT_TRUE(db->LoadConfigRows(again));
    EXPECT_EQ(again.station.name, "three");
}

// An id of -1 inserts only while the table is empty. Here a row exists, so the save has to throw:
// inserting would leave two config rows, and updating would overwrite settings nobody had read.
TEST_F(ConfigRows, UnloadedRecordNeverAddsASecondConfigRow) {
    Raw("INSERT INTO config (data) VALUES ('kept')");
    AppConfig unread;  // id -1: the stored row was never read
    unread.data = "would overwrite";
    EXPECT_THROW(db->SaveConfig(unread), std::exception);
    EXPECT_EQ(RawText("SELECT COUNT(*) FROM config"), "1");
    EXPECT_EQ(RawText("SELECT data FROM config"), "kept");
}

// An update for an id that matches no row is silent: it neither throws nor falls back to an
// insert, so a stale record cannot bring a removed row back.
TEST_F(ConfigRows, UpdatesOfIdsWithoutRowsChangeNothing) {
    AppConfig config;
    config.id = 42;
    EXPECT_NO_THROW(db->SaveConfig(config));
    StationCfg station;
    station.id = 42;
    EXPECT_NO_THROW(db->UpsertStation(station));
    CameraConfig camera;
    camera.id = 42;
    EXPECT_NO_THROW(db->UpdateCamera(camera));
    // Counts cannot be negative, so a sum of 0 shows that each of the three tables is still empty.
    EXPECT_EQ(RawText("SELECT (SELECT COUNT(*) FROM config) + (SELECT COUNT(*) FROM station) + "
                      "(SELECT COUNT(*) FROM camera)"),
              "0");
}

// Insert and update differ in what they do to the caller's record: insert writes the id and the
// normalised values back, update normalises only what goes into the row.
TEST_F(ConfigRows, CameraInsertAndUpdateNormaliseTheStoredRow) {
    CameraConfig camera;
    camera.name = "east";
    camera.camera_plugin_options = "{ \"rtsp_transport\" : \"tcp\" }";
    camera.detector_options = "[1,2]";
    // Below the accepted minimum; the insert raises it to 3, as checked after the call.
    camera.auto_recalibration.min_candidates = 1;
    db->InsertCamera(camera);
    ASSERT_GE(camera.id, 1);
    EXPECT_EQ(camera.camera_plugin_options, "{\"rtsp_transport\":\"tcp\"}");
    EXPECT_EQ(camera.detector_options, "[1,2]");  // refused, kept as written for repair
    EXPECT_EQ(camera.auto_recalibration.min_candidates, 3);

    // The copy keeps the id given by the insert, which the update needs to find its row.
    CameraConfig edited = camera;
    edited.video_exporter_options = "not json";
    edited.auto_recalibration.final_radius_px = 50;  // above the initial radius
    edited.exposureMs = 33.5;
    db->UpdateCamera(edited);
    EXPECT_EQ(edited.video_exporter_options, "not json");  // caller's record untouched
    EXPECT_DOUBLE_EQ(edited.auto_recalibration.final_radius_px, 50);
    EXPECT_EQ(RawText("SELECT video_exporter_options FROM camera"), "not json");
    // The row gets 12.0 although the caller's record still says 50. A real value read as text
    // keeps its decimal part, hence "12.0" and not "12".
    EXPECT_EQ(RawText("SELECT autoRecalibrationFinalRadiusPx FROM camera"), "12.0");
    EXPECT_EQ(RawText("SELECT exposureMs FROM camera"), "33.5");
}

// A deleted camera's events, calibrations and state rows keep its id: a new
// camera never takes that id over, whichever table still names it.
TEST_F(ConfigRows, NewCameraIdIsAboveEveryIdARowStillNames) {
    const struct {
        const char* table;
        const char* insert;  // names camera 9 (the camera row itself: 4)
        // One more than the highest id still named once the first camera is deleted: 4 gives 5,
        // and 9 gives 10.
        int32_t want;
    } cases[] = {
        {"camera", "INSERT INTO camera (id, name) VALUES (4, 'old')", 5},
        {"meteor", "INSERT INTO meteor (camid) VALUES (9)", 10},
        {"cameraCalibration", "INSERT INTO cameraCalibration (camera_id) VALUES (9)", 10},
        {"camera_calibration_state", "INSERT INTO camera_calibration_state (camera_id) VALUES (9)", 10},
        {"camera_auto_calibration_night",
         "INSERT INTO camera_auto_calibration_night (camera_id, camera_incarnation_id, night_key) "
         "VALUES (9, 'i', '2026-01-01')",
         10},
        {"camera_auto_calibration_candidate", "INSERT INTO camera_auto_calibration_candidate (camera_id) VALUES (9)",
         10},
    };
    for (const auto& c : cases) {
        // Every case has its own database, so only the table under test can be the reason for the
        // higher id.
        TempDir fresh;
        const std::string file = fresh / "vt.db";
        auto store = std::make_unique<DataBase>(file);
        CameraConfig first;
        first.name = "first";
        store->InsertCamera(first);
        EXPECT_EQ(first.id, 1) << c.table;
        {
            // This block closes the raw connection before the next insert, so it cannot hold a
            // lock on the file.
            SQLite::Database raw(file, SQLite::OPEN_READWRITE);
            raw.exec(c.insert);
            // Except in the first case this empties the camera table, so an id worked out from
            // that table alone would not reach 10.
            raw.exec("DELETE FROM camera WHERE name = 'first'");
        }
        CameraConfig next;
        next.name = "next";
        next.id = 1;  // ignored
        store->InsertCamera(next);
        // The table name in the message tells which case failed, since all of them run through the
        // same lines.
        EXPECT_EQ(next.id, c.want) << c.table;
        SQLite::Database raw(file);
        EXPECT_EQ(raw.execAndGet("SELECT id FROM camera WHERE name = 'next'").getInt(), c.want) << c.table;
    }
}

TEST_F(ConfigRows, CamerasLoadInIdOrderWithEveryColumnAndCanonicalTexts) {
    CameraConfig a;
    a.name = "a";
    a.singleThd = true;
    a.color = true;
    a.skip = 3;
    a.motionChainHeadingTol = 12.5f;
    a.activeCalibrationId = 17;
    a.calibCenterRa = 123.456789012345;
    a.auto_recalibration.enabled = true;
    a.auto_recalibration.queue_capacity = 1000;
    a.auto_recalibration.cluster_majority = 0.75;
    a.daytimeDetect = true;
    a.width = 1920;  // no column: not stored
    CameraConfig b;
    b.name = "b";
    // b is inserted first and gets the lower id, so the expected order b, a follows ids and not
    // names.
    db->InsertCamera(b);
    db->InsertCamera(a);
    // Plain SQL plants a non-object options text and three values that the load is expected to
    // leave empty in the record.
    Raw("UPDATE camera SET detector_options = '[1]', outDir = '/x', layout = 'flat', subdir_format = 'Y' "
        "WHERE name = 'a'");

    AppConfig config;
    config.cameras.resize(5);  // replaced whole
    ASSERT_TRUE(db->LoadConfigRows(config));
    ASSERT_EQ(config.cameras.size(), 2u);
    EXPECT_EQ(config.cameras[0].name, "b");
    const CameraConfig& got = config.cameras[1];
    EXPECT_EQ(got.id, a.id);
    EXPECT_TRUE(got.singleThd);
    EXPECT_TRUE(got.color);
    EXPECT_EQ(got.skip, 3u);
    EXPECT_FLOAT_EQ(got.motionChainHeadingTol, 12.5f);
    EXPECT_EQ(got.activeCalibrationId, 17);
    // Fifteen significant digits show that the value is stored and read as a double; a float on
    // the way would lose the tail.
    EXPECT_DOUBLE_EQ(got.calibCenterRa, 123.456789012345);
    EXPECT_TRUE(got.auto_recalibration.enabled);
    EXPECT_EQ(got.auto_recalibration.queue_capacity, 1000);
    EXPECT_DOUBLE_EQ(got.auto_recalibration.cluster_majority, 0.75);
    EXPECT_TRUE(got.daytimeDetect);
    EXPECT_EQ(got.width, 0);
    EXPECT_EQ(got.detector_options, "[1]");  // refused, kept for repair
    EXPECT_TRUE(got.outDir.empty());
    EXPECT_TRUE(got.layout.empty());
    EXPECT_TRUE(got.subdir_format.empty());
    // The row keeps its text, also when the camera is next updated.
    EXPECT_EQ(RawText("SELECT detector_options FROM camera WHERE name = 'a'"), "[1]");
    db->UpdateCamera(got);
    // In SQL, joining with NULL gives NULL. The result "[1]" therefore shows that outDir and
    // layout are now empty texts, neither NULL nor the '/x' and 'flat' set above.
    EXPECT_EQ(RawText("SELECT detector_options || outDir || layout FROM camera WHERE name = 'a'"), "[1]");
}

// A camera row whose options text is refused: one warning naming the camera,
// the key and the reason; the text stays in the record and in the row.
TEST_F(ConfigRows, RefusedOptionsTextIsLoggedOnceAndKeptForRepair) {
    CameraConfig roof;
    roof.name = "roof";
    db->InsertCamera(roof);
    // The text is cut off after the colon, so it does not parse at all, unlike the valid but
    // wrong-typed arrays used in other tests.
    Raw("UPDATE camera SET camera_plugin_options = '{\"transport\":' WHERE name = 'roof'");
    // Created after the setup, so that the counts below concern the load.
    LogCapture log;
    AppConfig config;
    ASSERT_TRUE(db->LoadConfigRows(config));
    ASSERT_EQ(config.cameras.size(), 1u);
    EXPECT_EQ(config.cameras[0].camera_plugin_options, "{\"transport\":");
    EXPECT_EQ(log.With("warning|Camera 'roof' camera_plugin_options refused: plugin options must be a top-level JSON "
                       "object; used as {}, the stored text is kept for repair")
                  .size(),
              1u)
        << log.Text();
    // The first check finds the expected line once; this one shows that no other warning came with
    // it.
    EXPECT_EQ(log.With("warning|").size(), 1u) << log.Text();
    db->UpdateCamera(config.cameras[0]);
    EXPECT_EQ(RawText("SELECT camera_plugin_options FROM camera"), "{\"transport\":");
}

TEST_F(ConfigRows, FailedCameraReadKeepsThePreviousListAndReportsFalse) {
    Raw("INSERT INTO config (data) VALUES ('stored')");
    // With the table renamed, reading cameras fails while the config row can still be read, so the
    // failure falls in the middle of the load.
    Raw("ALTER TABLE camera RENAME TO camera_gone");
    // Room for eight lines, so an unexpected extra message would show up in the count of one
    // below.
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    AppConfig config;
    // Two placeholder entries; a load that cleared the list before reading would leave none.
    config.cameras.resize(2);
    const bool loaded = db->LoadConfigRows(config);
    // The default logger is put back before the first check, because a failing ASSERT leaves the
    // test at once and later tests would log into this sink.
    spdlog::set_default_logger(previous);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(config.data, "stored");  // copied before the failure
    EXPECT_EQ(config.cameras.size(), 2u);
    // The failure is in the log, not only in the result.
    const auto lines = sink->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("LoadConfigRows: no such table: camera"), std::string::npos) << lines[0];
}

TEST(ConfigNormalize, IsIdempotentAndCoversEveryOptionText) {
    AppConfig config;
    config.classifier_options = " { \"a\" : [1, 2] } ";
    config.video_reader_options = "";
    // Valid JSON, but a string and not an object. In this application-level field it becomes {},
    // whereas refused camera options in the tests above keep their text.
    config.skyfit_solver_options = "\"text\"";
    config.cameras.resize(1);
    config.cameras[0].detector_options = "{\"name\":\"Gemínidas\"}";
    // NaN compares false with every bound, so a plain range check would let it through; the
    // expected result is 0.6.
    config.cameras[0].auto_recalibration.min_inlier_ratio = NAN;
    NormalizeConfigRecord(config);
    EXPECT_EQ(config.classifier_options, "{\"a\":[1,2]}");
    EXPECT_EQ(config.video_reader_options, "{}");
    EXPECT_EQ(config.skyfit_solver_options, "{}");
    EXPECT_EQ(config.cameras[0].detector_options, "{\"name\":\"Gemínidas\"}");
    EXPECT_DOUBLE_EQ(config.cameras[0].auto_recalibration.min_inlier_ratio, 0.6);
    AppConfig twice = config;
    // The second pass runs on a copy of normalised data and must change nothing, since records are
    // normalised again on later loads and saves.
    NormalizeConfigRecord(twice);
    EXPECT_EQ(twice.classifier_options, config.classifier_options);
    EXPECT_EQ(twice.cameras[0].detector_options, config.cameras[0].detector_options);
}

}  // namespace
