// Schema synchronisation of older files: every row survives, added columns
// take their defaults, changed tables are rebuilt from the shared columns.
#include "store/database.h"
#include "store/schema.h"
#include "store/sql/schema_sync.h"
#include "tests/store/expected_schema.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

// Opens DataBase on hand-made SQLite files with older, newer or conflicting tables and checks what
// its constructor leaves in them. The fixture tests seed a file with Raw, construct DataBase on
// the same path, then compare stored values and CREATE text with the expected ones. Raw and Text
// open a connection per call and close it on return, so the file is the only thing passed between
// the steps. The last two tests touch no file: they check the decision taken per table and the
// text of SQL literals, on which the exact CREATE comparison depends.
class SchemaSync : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir / "vt.db";

    // OPEN_CREATE makes the first call produce the file. The connection is gone on return, so no
    // handle or lock of ours remains when DataBase opens the path.
    void Raw(const std::string& sql) {
        SQLite::Database raw(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        raw.exec(sql);
    }
    // Opens read-only, which is the SQLiteCpp default, so a check cannot alter the file. Only the
    // first column of the first row is returned; a query without a row throws and fails the test.
    std::string Text(const std::string& sql) {
        SQLite::Database raw(path);
        return raw.execAndGet(sql).getString();
    }
    // SQLite keeps the text of a CREATE statement in sqlite_master, so callers compare spelling
    // and column order, not just an equivalent structure.
    std::string StoredCreate(const std::string& table) {
        return Text(fmt::format("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = '{}'", table));
    }
    // An unknown name gives an empty string, which cannot equal the text of a stored table, so a
    // misspelt name fails the comparison.
    std::string ExpectedCreate(const std::string& table) {
        for (const auto& [name, sql] : ExpectedCreateTables())
            if (name == table) return sql;
        return "";
    }
};

TEST_F(SchemaSync, OlderMeteorTableKeepsEveryRowAndGainsItsColumns) {
    // An early meteor table: fewer columns, no shower data, no thumbnail.
    Raw("CREATE TABLE \"meteor\" (\"id\" INTEGER PRIMARY KEY NOT NULL, \"camid\" INTEGER DEFAULT (0) NOT NULL, "
        "\"eventTime\" REAL DEFAULT (0) NOT NULL, \"picture\" TEXT DEFAULT ('') NOT NULL)");
    // The ids run 3, 6, ... 150 with gaps, so rows that were renumbered from 1 while being carried
    // over would be noticed.
    for (int i = 1; i <= 50; ++i)
        Raw(fmt::format("INSERT INTO meteor (id, camid, eventTime, picture) VALUES ({}, 2, {}, 'p{}.png')", i * 3,
                        1000 + i, i));

    DataBase db(path);
    // The times 1001 to 1050 lie well inside the range. Ids and times rise together, so rows[i -
    // 1] is the row inserted for i as long as the result is in ascending order.
    const auto rows = db.GetMeteorsInRange(0, 100000, 1, -1);
    ASSERT_EQ(rows.size(), 50u);
    for (int i = 1; i <= 50; ++i) {
        const auto& m = *rows[i - 1];
        EXPECT_EQ(m.id, i * 3);
        EXPECT_EQ(m.camid, 2);
        EXPECT_DOUBLE_EQ(m.eventTime, 1000 + i);
        EXPECT_EQ(m.picture, fmt::format("p{}.png", i));
        // From here on the values belong to columns the old table did not have, so they can only
        // come from the defaults of the added columns.
        EXPECT_EQ(m.showerState, -1);
        EXPECT_EQ(m.showerIauNo, -1);
        EXPECT_DOUBLE_EQ(m.magnitude, 99);
        EXPECT_TRUE(m.thumbnail.empty());
    }
    EXPECT_EQ(db.MaxMeteorId(), 150);
}

TEST_F(SchemaSync, ChangedTableIsRebuiltFromTheSharedColumns) {
    // A column that no longer exists, a column of another type, a column
    // that allowed NULL, and a missing UNIQUE constraint.
    Raw("CREATE TABLE \"camera_auto_calibration_night\" (\"id\" INTEGER PRIMARY KEY NOT NULL, "
        "\"camera_id\" INTEGER DEFAULT (-1) NOT NULL, \"night_key\" TEXT, \"state\" TEXT DEFAULT ('Collecting') NOT "
        "NULL, \"processed_count\" TEXT DEFAULT ('0') NOT NULL, \"legacy\" INTEGER DEFAULT (7) NOT NULL)");
    // The TEXT column turns the number 12 into the text '12'. Both rows have camera 1 and will get
    // the same default incarnation, so only the night key, '2026-01-01' against the default that
    // replaces NULL, keeps them apart under the new UNIQUE constraint.
    Raw("INSERT INTO camera_auto_calibration_night (id, camera_id, night_key, state, processed_count, legacy) "
        "VALUES (4, 1, '2026-01-01', 'Pending', 12, 1), (9, 1, NULL, 'Collecting', 3, 2)");

    { DataBase db(path); }
    // The column this version does not know stays, with its values.
    std::string expected = ExpectedCreate("camera_auto_calibration_night");
    // SQLite requires table constraints to come after the column definitions, so the kept column
    // is expected just before the UNIQUE clause.
    expected.insert(expected.rfind(", UNIQUE ("), ", \"legacy\" INTEGER DEFAULT (7) NOT NULL");
    EXPECT_EQ(StoredCreate("camera_auto_calibration_night"), expected);
    EXPECT_EQ(Text("SELECT group_concat(legacy) FROM camera_auto_calibration_night"), "1,2");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM camera_auto_calibration_night"), "2");
    // Joining with || yields NULL as soon as one part is NULL, so a match also proves that none
    // is. The empty field before -1 is the default of camera_incarnation_id.
    EXPECT_EQ(Text("SELECT night_key || '|' || state || '|' || processed_count || '|' || camera_incarnation_id || "
                   "'|' || selected_candidate_id FROM camera_auto_calibration_night WHERE id = 4"),
              "2026-01-01|Pending|12||-1");
    // The NULL that the old form allowed takes the new column's default.
    EXPECT_EQ(Text("SELECT night_key FROM camera_auto_calibration_night WHERE id = 9"), "");
    // The old column held the text '12'; copied into an INTEGER column, it becomes a number
    // through SQLite's type affinity.
    EXPECT_EQ(Text("SELECT typeof(processed_count) FROM camera_auto_calibration_night WHERE id = 4"), "integer");
    // In LIKE the underscore stands for any one character, so this finds tables and indexes alike
    // whose names end in "backup" after at least one other character.
    EXPECT_EQ(Text("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_backup'"), "0");
}

TEST_F(SchemaSync, FailedRebuildRollsBackThatTableAndKeepsItsRows) {
    // Two rows that the UNIQUE constraint cannot hold together.
    Raw("CREATE TABLE \"camera_auto_calibration_night\" (\"id\" INTEGER PRIMARY KEY NOT NULL, "
        "\"camera_id\" INTEGER DEFAULT (-1) NOT NULL, \"camera_incarnation_id\" TEXT DEFAULT ('') NOT NULL, "
        "\"night_key\" TEXT DEFAULT ('') NOT NULL)");
    // Accepted here because the old table has no UNIQUE constraint. Both rows read (1, '', 'n') in
    // the constrained columns, so the rebuilt table must refuse the second one.
    Raw("INSERT INTO camera_auto_calibration_night (id, camera_id, night_key) VALUES (1, 1, 'n'), (2, 1, 'n')");
    Raw("CREATE TABLE \"config\" (\"id\" INTEGER PRIMARY KEY NOT NULL, \"data\" TEXT DEFAULT ('') NOT NULL)");
    Raw("INSERT INTO config (id, data) VALUES (1, '/keep')");

    // The constructor itself throws, so no DataBase object remains and the checks below read the
    // file through fresh connections.
    EXPECT_THROW(DataBase db(path), std::system_error);
    EXPECT_EQ(Text("SELECT COUNT(*) FROM camera_auto_calibration_night"), "2");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%_backup'"), "0");
    // The table declared after it was already brought to its form.
    EXPECT_EQ(StoredCreate("camera_auto_calibration_candidate"), ExpectedCreate("camera_auto_calibration_candidate"));
    EXPECT_EQ(Text("SELECT data FROM config"), "/keep");
}

TEST_F(SchemaSync, AddedColumnsKeepTheTableAndEndUpWithTheExactText) {
    Raw("CREATE TABLE \"station\" (\"id\" INTEGER PRIMARY KEY NOT NULL, \"name\" TEXT DEFAULT ('') NOT NULL, "
        "\"longitude\" REAL DEFAULT (0) NOT NULL, \"latitude\" REAL DEFAULT (0) NOT NULL)");
    Raw("INSERT INTO station (id, name, longitude, latitude) VALUES (2, 'Hill', 10.5, 45.25)");
    DataBase db(path);
    // The missing altitude and utcoffset were added to the existing table, yet its stored text
    // must equal that of a newly created one.
    EXPECT_EQ(StoredCreate("station"), ExpectedCreate("station"));
    AppConfig config;
    ASSERT_TRUE(db.LoadConfigRows(config));
    EXPECT_EQ(config.station.id, 2);
    EXPECT_EQ(config.station.name, "Hill");
    EXPECT_FLOAT_EQ(config.station.latitude, 45.25f);
    EXPECT_FLOAT_EQ(config.station.altitude, 0.0f);  // the column default, not the record's 20
    EXPECT_FLOAT_EQ(config.station.utcoffset, 0.0f);
}

// A database a newer version wrote: its column, values and index on meteor
// survive the start, and so does a change of ours that forces a rebuild.
TEST_F(SchemaSync, NewerColumnsAndIndexesSurviveAndRebuildsAreLogged) {
    { DataBase db(path); }
    // The two added columns are the kinds an insert may leave out: one is NOT NULL with a default,
    // the other allows NULL.
    Raw("ALTER TABLE meteor ADD COLUMN \"cloudCover\" REAL DEFAULT (0) NOT NULL");
    Raw("ALTER TABLE meteor ADD COLUMN \"note\" TEXT");
    Raw("CREATE INDEX meteor_cloud ON meteor (cloudCover)");
    Raw("INSERT INTO meteor (id, camid, eventTime, picture, cloudCover, note) VALUES (7, 1, 1000, 'a.png', 0.25, "
        "'hazy')");
    // A known column changed too (its default), so the table must be rebuilt.
    const std::string create = StoredCreate("meteor");
    // SQLite cannot change a column default in place, so the table is renamed, created again from
    // the edited text and refilled. The text was read before the rename and therefore still names
    // meteor.
    Raw("ALTER TABLE meteor RENAME TO meteor_old");
    std::string changed = create;
    const std::string from = "\"magnitude\" REAL DEFAULT (99)";
    changed.replace(changed.find(from), from.size(), "\"magnitude\" REAL DEFAULT (5)");
    Raw(changed);
    // SELECT * matches columns by position, which works because the edited text keeps their order.
    Raw("INSERT INTO meteor SELECT * FROM meteor_old");
    Raw("DROP TABLE meteor_old");
    // The first index moved along with the renamed table and was dropped with it, so its name is
    // free and it has to be created again.
    Raw("CREATE INDEX meteor_cloud ON meteor (cloudCover)");

    // Installed only after the file is prepared, so the captured text comes from the second open
    // and not from the first.
    LogCapture log;
    {
        DataBase db(path);
        MeteorRecord m;
        m.camid = 2;
        m.picture = "b.png";
        db.Storage().Insert(MeteorTable(), m);  // our inserts still work beside the newer columns
    }
    EXPECT_EQ(Text("SELECT cloudCover || '|' || note FROM meteor WHERE id = 7"), "0.25|hazy");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM meteor"), "2");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'meteor_cloud'"), "1");
    EXPECT_NE(StoredCreate("meteor").find("DEFAULT (99)"), std::string::npos);
    EXPECT_NE(log.Text().find("Schema: rebuilding table 'meteor': column 'magnitude' changed"), std::string::npos)
        << log.Text();
    EXPECT_NE(log.Text().find("Schema: table 'meteor' keeps columns this version does not know: cloudCover, note"),
              std::string::npos)
        << log.Text();
}

TEST(SchemaSyncPlan, DecidesBetweenNothingAddingAndRebuilding) {
    sql::TableDef def;
    def.name = "t";
    def.columns = {{"id", sql::ColumnType::Integer, true, ""},
                   {"a", sql::ColumnType::Text, false, "''"},
                   {"b", sql::ColumnType::Real, false, "0.5"}};
    using C = sql::StoredColumn;
    // As the cases below show, the third value means NOT NULL, the fifth says whether a default
    // exists at all and the last marks the key. The fifth is needed because an empty default text
    // alone would be ambiguous.
    const C id{"id", "INTEGER", true, "", false, true};
    const C a{"a", "TEXT", true, "''", true, false};
    const C b{"b", "REAL", true, "0.5", true, false};
    struct Case {
        const char* name;
        std::vector<C> stored;
        std::vector<std::string> unique;
        sql::SyncAction want;
    };
    // Column order and unknown columns are tolerated, and a missing plain column is added. A
    // missing key or a known column that differs needs a rebuild, as does an unknown NOT NULL
    // column without a default, since inserts that do not name it would fail.
    const Case cases[] = {
        {"same", {id, a, b}, {}, sql::SyncAction::None},
        {"same, other order", {id, b, a}, {}, sql::SyncAction::None},
        {"missing column", {id, a}, {}, sql::SyncAction::AddColumns},
        {"missing key", {a, b}, {}, sql::SyncAction::Rebuild},
        {"unknown column", {id, a, b, C{"newer", "INTEGER", true, "0", true, false}}, {}, sql::SyncAction::None},
        {"unknown column and a missing one",
         {id, a, C{"newer", "TEXT", false, "", false, false}},
         {},
         sql::SyncAction::AddColumns},
        {"unknown column we cannot fill",
         {id, a, b, C{"newer", "INTEGER", true, "", false, false}},
         {},
         sql::SyncAction::Rebuild},
        {"other type", {id, C{"a", "INTEGER", true, "''", true, false}, b}, {}, sql::SyncAction::Rebuild},
        {"nullable", {id, C{"a", "TEXT", false, "''", true, false}, b}, {}, sql::SyncAction::Rebuild},
        {"other default", {id, a, C{"b", "REAL", true, "1", true, false}}, {}, sql::SyncAction::Rebuild},
        {"unique it lacks", {id, a, b}, {"a"}, sql::SyncAction::Rebuild},
    };
    for (const Case& c : cases) EXPECT_EQ(sql::PlanSync(def, true, c.stored, c.unique).action, c.want) << c.name;
    // Without a table the empty column list must not be read as missing columns.
    EXPECT_EQ(sql::PlanSync(def, false, {}, {}).action, sql::SyncAction::Create);
}

TEST(StoreLiterals, DefaultsUseTheShortestStreamForm) {
    EXPECT_EQ(sql::Literal(10.0), "10");
    EXPECT_EQ(sql::Literal(0.001), "0.001");
    // Widened to double, 0.1f is about 0.100000001; printing those digits would change the CREATE
    // text.
    EXPECT_EQ(sql::Literal(0.1f), "0.1");
    EXPECT_EQ(sql::Literal(-1), "-1");
    EXPECT_EQ(sql::Literal(true), "1");
    // A string literal converts to bool more readily than to std::string, so this also shows that
    // text does not end up as 1.
    EXPECT_EQ(sql::Literal("it's"), "'it''s'");
    EXPECT_EQ(sql::Quote("a\"b"), "\"a\"\"b\"");
}

}  // namespace
