// The storage definition: exact CREATE TABLE text, keys, defaults, the
// UNIQUE constraint and the marker table of a new file.
#include "store/database.h"
#include "store/schema.h"
#include "tests/store/expected_schema.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

#include <map>

namespace {

// Checks the schema definition against fixed CREATE text, first in memory and then in files that
// DataBase has created. Where the stored form matters, DataBase is closed in an inner block and
// the file is read through a separate SQLiteCpp connection; the constraint and key tests stay
// inside one open DataBase. The two tests on defaults belong together: a record saved by the
// program carries its own initial values, while a row inserted with columns left out gets those of
// the table.
std::map<std::string, std::string> StoredSql(const std::string& path) {
    SQLite::Database db(path);
    SQLite::Statement s(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table'");
    std::map<std::string, std::string> out;
    while (s.executeStep()) out[s.getColumn(0).getString()] = s.getColumn(1).getString();
    return out;
}

TEST(StoreSchema, DefinitionProducesExactCreateText) {
    const auto tables = SchemaTables();
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(tables.size(), ExpectedCreateTables().size());
    for (size_t i = 0; i < tables.size(); ++i) {
        // The order of the tables is part of the definition, so a table that merely moved fails
        // here even if its text is unchanged.
        EXPECT_EQ(tables[i]->name, ExpectedCreateTables()[i].first) << "declared order, table " << i;
        EXPECT_EQ(tables[i]->CreateSql(), ExpectedCreateTables()[i].second);
    }
}

TEST(StoreSchema, NewFileHoldsTheTwelveTablesAndAnEmptyMarkerTable) {
    TempDir dir;
    const std::string path = dir / "vt.db";
    { DataBase db(path); }
    const auto stored = StoredSql(path);
    for (const auto& [name, sql] : ExpectedCreateTables()) {
        // Must stop the test when the name is missing, since at() would throw on the next line.
        ASSERT_TRUE(stored.count(name)) << name;
        EXPECT_EQ(stored.at(name), sql);
    }
    ASSERT_TRUE(stored.count("vt_schema_migration"));
    // Exactly one more than the expected list, the marker table. Any further table would show,
    // including the sqlite_sequence that SQLite adds for AUTOINCREMENT.
    EXPECT_EQ(stored.size(), ExpectedCreateTables().size() + 1);
    SQLite::Database db(path);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM vt_schema_migration").getInt(), 0);
    // Besides the one the UNIQUE constraint implies, only the two time indexes
    // of the meteor table exist.
    SQLite::Statement indexes(db,
                              "SELECT tbl_name, name, sql FROM sqlite_master WHERE type = 'index' AND "
                              "tbl_name != 'vt_schema_migration' ORDER BY name");
    std::vector<std::string> found;
    // An index that SQLite creates for a UNIQUE constraint has NULL in its sql column; it is
    // written as "(implied)" to tell it from the declared ones.
    while (indexes.executeStep())
        found.push_back(indexes.getColumn(0).getString() + " " + indexes.getColumn(1).getString() + " " +
                        (indexes.getColumn(2).isNull() ? std::string("(implied)") : indexes.getColumn(2).getString()));
    EXPECT_EQ(found, (std::vector<std::string>{
                         "meteor meteor_eventTime CREATE INDEX \"meteor_eventTime\" ON \"meteor\" (\"eventTime\")",
                         "meteor meteor_shower_eventTime CREATE INDEX \"meteor_shower_eventTime\" ON \"meteor\" "
                         "(\"showerState\", \"showerIauNo\", \"showerCode\", \"eventTime\")",
                         "camera_auto_calibration_night sqlite_autoindex_camera_auto_calibration_night_1 (implied)"}));
}

TEST(StoreSchema, ReopeningAMatchingFileChangesNothing) {
    TempDir dir;
    const std::string path = dir / "vt.db";
    { DataBase db(path); }
    const auto before = StoredSql(path);
    { DataBase db(path); }
    // Compares table names and CREATE text, so a needless rebuild that altered the spelling would
    // be caught.
    EXPECT_EQ(StoredSql(path), before);
}

TEST(StoreSchema, NightUniqueConstraintCoversAllThreeColumns) {
    TempDir dir;
    DataBase db(dir / "vt.db");
    const auto& table = CameraAutoCalibrationNightTable();
    CameraAutoCalibrationNight night;
    night.camera_id = 1;
    night.camera_incarnation_id = "a";
    night.night_key = "2026-01-01";
    db.Storage().Insert(table, night);
    // Repeats all three constrained values, so it must be refused, and the refusal arrives as
    // std::system_error.
    EXPECT_THROW(db.Storage().Insert(table, night), std::system_error);

    // From here each variant differs from the first night in one column. If the constraint left
    // that column out, the insert would collide: without camera_incarnation_id, "b" would again be
    // camera 1 on 2026-01-01.
    CameraAutoCalibrationNight other = night;
    other.camera_id = 2;
    EXPECT_NO_THROW(db.Storage().Insert(table, other));
    other = night;
    other.camera_incarnation_id = "b";
    EXPECT_NO_THROW(db.Storage().Insert(table, other));
    other = night;
    other.night_key = "2026-01-02";
    EXPECT_NO_THROW(db.Storage().Insert(table, other));
}

TEST(StoreSchema, KeyedByAnotherTablesIdReplaceOverwritesTheOneRow) {
    TempDir dir;
    DataBase db(dir / "vt.db");
    CameraCalibrationState state;
    // The caller supplies this key, the id of a camera. The second Replace with 7 must therefore
    // find the existing row instead of adding another.
    state.camera_id = 7;
    state.active_calibration_id = 3;
    state.incarnation_id = "first";
    db.Storage().Replace(CameraCalibrationStateTable(), state);
    state.active_calibration_id = 4;
    state.incarnation_id = "second";
    db.Storage().Replace(CameraCalibrationStateTable(), state);
    const auto rows = db.Storage().GetAll(CameraCalibrationStateTable());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].camera_id, 7);
    EXPECT_EQ(rows[0].active_calibration_id, 4);
    EXPECT_EQ(rows[0].incarnation_id, "second");
}

TEST(StoreSchema, NewRecordsStoreTheirInMemoryDefaultsNotTheColumnDefaults) {
    TempDir dir;
    const std::string path = dir / "vt.db";
    {
        DataBase db(path);
        // Left untouched on purpose, like the two records below, so what reaches the file is their
        // initial values.
        CameraConfig camera;
        db.InsertCamera(camera);
        AppConfig config;
        db.SaveConfig(config);
        StationCfg station;
        db.UpsertStation(station);
    }
    SQLite::Database raw(path);
    SQLite::Statement cam(raw,
                          "SELECT brightThreshold, regionWidthThresh, speedLimit, timeLimit, downscale, "
                          "strictConnectivity, accumFrames, color FROM camera");
    // Must succeed before a column is read. The indexes below follow the order of the SELECT list,
    // so color, named last, is column 7.
    ASSERT_TRUE(cam.executeStep());
    EXPECT_EQ(cam.getColumn(0).getInt(), 15);
    EXPECT_EQ(cam.getColumn(1).getInt(), 5);
    EXPECT_DOUBLE_EQ(cam.getColumn(2).getDouble(), 15);
    EXPECT_DOUBLE_EQ(cam.getColumn(3).getDouble(), 5);
    EXPECT_DOUBLE_EQ(cam.getColumn(4).getDouble(), 0);
    EXPECT_EQ(cam.getColumn(5).getInt(), 1);
    EXPECT_EQ(cam.getColumn(6).getInt(), 2);
    EXPECT_EQ(cam.getColumn(7).getInt(), 0);
    // The file holds a double, and 0.55f widened to double is not 0.55, so the value is narrowed
    // to float before comparing.
    EXPECT_FLOAT_EQ(static_cast<float>(raw.execAndGet("SELECT detConf FROM config").getDouble()), 0.55f);
    SQLite::Statement st(raw, "SELECT name, longitude, latitude, altitude, utcoffset FROM station");
    ASSERT_TRUE(st.executeStep());
    EXPECT_EQ(st.getColumn(0).getString(), "MySite");
    EXPECT_DOUBLE_EQ(st.getColumn(1).getDouble(), 110);
    EXPECT_DOUBLE_EQ(st.getColumn(2).getDouble(), 23);
    // The altitude column's own default is 0, so 20 shows that the insert named the column and
    // passed the record's value.
    EXPECT_DOUBLE_EQ(st.getColumn(3).getDouble(), 20);
    EXPECT_DOUBLE_EQ(st.getColumn(4).getDouble(), 8);
}

TEST(StoreSchema, RowWrittenWithoutColumnsTakesTheColumnDefaults) {
    TempDir dir;
    const std::string path = dir / "vt.db";
    { DataBase db(path); }
    {
        // Without OPEN_CREATE the open fails if DataBase did not leave a file, instead of starting
        // an empty one.
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        // Only the name is given, so SQLite fills the remaining columns from the defaults in the
        // CREATE text.
        raw.exec("INSERT INTO camera (name) VALUES ('bare')");
    }
    DataBase db(path);
    AppConfig config;
    ASSERT_TRUE(db.LoadConfigRows(config));
    ASSERT_EQ(config.cameras.size(), 1u);
    const CameraConfig& c = config.cameras[0];
    // The eight settings from here to accumFrames all differ from a new CameraConfig:
    // brightThreshold is 35 here but 15 there, downscale 1 but 0. A loader that kept the record's
    // initial value would be noticed.
    EXPECT_TRUE(c.color);
    EXPECT_EQ(c.brightThreshold, 35);
    EXPECT_EQ(c.regionWidthThresh, 3);
    EXPECT_FLOAT_EQ(c.speedLimit, 20);
    EXPECT_FLOAT_EQ(c.timeLimit, 7);
    EXPECT_FLOAT_EQ(c.downscale, 1);
    EXPECT_FALSE(c.strictConnectivity);
    EXPECT_EQ(c.accumFrames, 1);
    // The integer default of the TEXT column reads back as the text "0".
    EXPECT_EQ(c.type, "0");
}

}  // namespace
