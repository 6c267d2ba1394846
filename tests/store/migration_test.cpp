// The recorded column repair and its marker row across starts.
#include "store/database.h"
#include "store/migration.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>

namespace {

// Damages the schema or the marker table of a fresh database file through raw SQLite connections,
// then constructs DataBase on it and checks what that start repaired, refused or left alone. The
// mask read by ProbeMask has one bit per missing column, and the stored marker row carries the
// same kind of mask from one start to the next. The helpers share only the file path: each opens
// its own connection and closes it before returning, so an edit is on disk before the next
// opening.
class Migration : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are initialised in declaration order and the path is built from
    // the directory.
    std::string path = dir / "vt.db";

    // The local object is destroyed at the end of the body, so a test begins with the full schema
    // and no open connection.
    void SetUp() override { DataBase create(path); }
    void Raw(const std::string& sql) {
        SQLite::Database raw(path, SQLite::OPEN_READWRITE);
        raw.exec(sql);
    }
    // SQLiteCpp opens read-only by default, and a number comes back as its text, which is why
    // counts are compared with strings such as "20".
    std::string Text(const std::string& sql) {
        SQLite::Database raw(path);
        return raw.execAndGet(sql).getString();
    }
    int MarkerRows() { return std::stoi(Text("SELECT COUNT(*) FROM vt_schema_migration")); }
    // Opens the storage without constructing DataBase, so the mask shows the columns before a
    // start can repair them.
    int ProbeMask() {
        sql::Storage storage(path);
        storage.Open();
        return MaskFromFlags(ProbeMigratedColumns(storage));
    }
    // Gives an empty string when the opening succeeds, so a start that should have been refused
    // fails the text comparison.
    std::string OpenError() {
        try {
            DataBase db(path);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    // Rows written by an older version that added the columns with their own
    // name as the default: the value of the column reads as its name.
    void WriteArtefactRows() {
        Raw("ALTER TABLE cameraCalibration DROP COLUMN gamma_est");
        Raw("ALTER TABLE cameraCalibration DROP COLUMN root_fingerprint");
        // These rows go in while both columns are absent, so they take whatever default the next
        // statements attach.
        Raw("INSERT INTO cameraCalibration (id, model) VALUES (1, 'old'), (2, 'old2')");
        // SQLite takes the double-quoted name in DEFAULT as a string. REAL affinity cannot turn it
        // into a number, so rows 1 and 2 hold text in a numeric column.
        Raw("ALTER TABLE cameraCalibration ADD COLUMN gamma_est REAL NOT NULL DEFAULT \"gamma_est\"");
        Raw("ALTER TABLE cameraCalibration ADD COLUMN root_fingerprint TEXT NOT NULL DEFAULT \"root_fingerprint\"");
        Raw("INSERT INTO cameraCalibration (id, gamma_est, root_fingerprint) VALUES (3, 1.0, 'abc')");
        // Differs from the artefact by one trailing space, so a repair that trims or matches a
        // prefix would destroy a real value.
        Raw("INSERT INTO cameraCalibration (id, gamma_est, root_fingerprint) VALUES (4, 2.2, 'root_fingerprint ')");
    }
};

TEST_F(Migration, ProbeFlagsOnlyColumnsMissingFromExistingTables) {
    EXPECT_EQ(ProbeMask(), 0);
    Raw("ALTER TABLE cameraCalibration DROP COLUMN gamma_est");
    Raw("ALTER TABLE cameraCalibration DROP COLUMN quality_json");
    // Bit 0 for gamma_est and bit 9 for quality_json: 1 + 512 = 0x201.
    EXPECT_EQ(ProbeMask(), 0x201);
    Raw("ALTER TABLE cameraCalibration ADD COLUMN gamma_est REAL NOT NULL DEFAULT 1");
    Raw("ALTER TABLE cameraCalibration ADD COLUMN quality_json TEXT NOT NULL DEFAULT ''");
    Raw("ALTER TABLE camera_calibration_state DROP COLUMN incarnation_id");
    Raw("DROP TABLE camera_auto_calibration_night");
    // Only bit 12, for incarnation_id. The dropped table adds no bits, because a start creates it
    // whole with its 20 columns.
    EXPECT_EQ(ProbeMask(), 0x1000);

    DataBase db(path);
    EXPECT_EQ(MarkerRows(), 0);
    EXPECT_EQ(Text("SELECT COUNT(*) FROM pragma_table_info('camera_auto_calibration_night')"), "20");
    EXPECT_EQ(Text("SELECT COUNT(*) FROM pragma_table_info('camera_calibration_state') WHERE name = "
                   "'incarnation_id'"),
              "1");
}

TEST_F(Migration, MissingColumnsAreAddedWithDefaultsAndTheMarkerCleared) {
    Raw("ALTER TABLE cameraCalibration DROP COLUMN gamma_est");
    Raw("ALTER TABLE cameraCalibration DROP COLUMN parent_calibration_id");
    Raw("ALTER TABLE cameraCalibrationMatch DROP COLUMN residual_dx");
    // Inserted before the start, so the values read below can come only from the defaults given to
    // the added columns.
    Raw("INSERT INTO cameraCalibration (id, camera_id, model) VALUES (5, 2, 'poly3'), (6, 2, 'poly5')");
    Raw("INSERT INTO cameraCalibrationMatch (id, calibration_id, weight) VALUES (1, 5, 0.5)");
    DataBase db(path);
    EXPECT_EQ(MarkerRows(), 0);
    for (int id : {5, 6}) {
        const CameraCalibration c = db.GetCalibration(id);
        EXPECT_DOUBLE_EQ(c.gamma_est, 1.0);
        EXPECT_EQ(c.parent_calibration_id, -1);
        EXPECT_EQ(c.camera_id, 2);
    }
    const auto matches = db.GetCalibrationMatches(5);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_DOUBLE_EQ(matches[0].residual_dx, 0.0);
    EXPECT_DOUBLE_EQ(matches[0].weight, 0.5);
}

TEST_F(Migration, InterruptedStartIsRepairedFromTheStoredMaskOnTheNextStart) {
    WriteArtefactRows();
    // The earlier start stored its mask (bits 0 and 3) and stopped before the repair.
    Raw("INSERT INTO vt_schema_migration VALUES ('event_recalibration_v1', 1, 9, 'repair_pending')");
    // A repair guided by the probe alone would find nothing to do here; only the stored 9 = 1 + 8
    // tells which columns to mend.
    EXPECT_EQ(ProbeMask(), 0);  // every column is present now

    DataBase db(path);
    EXPECT_EQ(MarkerRows(), 0);
    struct Row {
        int id;
        std::string gammaType;
        double gamma;
        std::string fingerprint;
    };
    const Row want[] = {{1, "real", 1.0, ""},
                        {2, "real", 1.0, ""},
                        {3, "real", 1.0, "abc"},                 // a real value stays
                        {4, "real", 2.2, "root_fingerprint "}};  // the name and a space stays
    for (const Row& r : want) {
        const std::string where = " FROM cameraCalibration WHERE id = " + std::to_string(r.id);
        // The storage class is asked for separately because a numeric read would hide text that
        // was left in the column.
        EXPECT_EQ(Text("SELECT typeof(gamma_est)" + where), r.gammaType) << r.id;
        EXPECT_DOUBLE_EQ(db.GetCalibration(r.id).gamma_est, r.gamma) << r.id;
        EXPECT_EQ(db.GetCalibration(r.id).root_fingerprint, r.fingerprint) << r.id;
    }
}

TEST_F(Migration, StoredMaskGovernsEvenWhenTheProbeDiffers) {
    WriteArtefactRows();
    Raw("ALTER TABLE cameraCalibration DROP COLUMN quality_json");  // the probe would give bit 9 alone
    // Mask 8 is bit 3 alone, so root_fingerprint is repaired while gamma_est in row 1 keeps its
    // text.
    Raw("INSERT INTO vt_schema_migration VALUES ('event_recalibration_v1', 1, 8, 'repair_pending')");
    DataBase db(path);
    EXPECT_EQ(MarkerRows(), 0);
    EXPECT_EQ(db.GetCalibration(1).root_fingerprint, "");                                  // bit 3 repaired
    EXPECT_EQ(Text("SELECT gamma_est FROM cameraCalibration WHERE id = 1"), "gamma_est");  // bit 0 not
}

TEST_F(Migration, RepairingTwiceIsHarmless) {
    WriteArtefactRows();
    Raw("INSERT INTO vt_schema_migration VALUES ('event_recalibration_v1', 1, 9, 'repair_pending')");
    { DataBase first(path); }
    // The first connection is closed by its braces. The second pass meets values already repaired,
    // and 2.2 and abc must survive it.
    Raw("INSERT INTO vt_schema_migration VALUES ('event_recalibration_v1', 1, 9, 'repair_pending')");
    DataBase again(path);
    EXPECT_EQ(MarkerRows(), 0);
    EXPECT_DOUBLE_EQ(again.GetCalibration(4).gamma_est, 2.2);
    EXPECT_EQ(again.GetCalibration(3).root_fingerprint, "abc");
}

TEST_F(Migration, InvalidMarkerRowsRefuseToOpenAndStayUnchanged) {
    struct Case {
        const char* values;
    };
    // Each row breaks one rule on version, phase or mask. 16384 is bit 14, beyond the accepted
    // range; 16385 adds the valid bit 0 and is still refused, so one unknown bit spoils the whole
    // mask.
    const Case cases[] = {
        {"('event_recalibration_v1', 2, 1, 'repair_pending')"},
        {"('event_recalibration_v1', 1, 1, 'done')"},
        {"('event_recalibration_v1', 1, 0, 'repair_pending')"},
        {"('event_recalibration_v1', 1, 16384, 'repair_pending')"},
        {"('event_recalibration_v1', 1, 16385, 'repair_pending')"},
        {"('event_recalibration_v1', 1, -1, 'repair_pending')"},
        {"('event_recalibration_v1', 1, 1, NULL)"},
    };
    for (const Case& c : cases) {
        // Recreating the table removes the row of the previous case and leaves out NOT NULL, so
        // that the NULL phase can be stored.
        Raw("DROP TABLE vt_schema_migration");
        Raw("CREATE TABLE vt_schema_migration(name TEXT PRIMARY KEY, version INTEGER, columns_mask INTEGER, phase "
            "TEXT)");
        Raw(std::string("INSERT INTO vt_schema_migration VALUES ") + c.values);
        EXPECT_EQ(OpenError(), "invalid event recalibration schema migration marker") << c.values;
        EXPECT_EQ(MarkerRows(), 1) << c.values;
    }
}

TEST_F(Migration, MarkerTableErrorsNameTheirStep) {
    Raw("DROP TABLE vt_schema_migration");
    Raw("CREATE TABLE vt_schema_migration(name TEXT PRIMARY KEY)");
    EXPECT_EQ(OpenError(), "prepare schema migration marker: no such column: version");

    Raw("DROP TABLE vt_schema_migration");
    // A row the marker insert cannot add: a constraint on the marker table refuses it.
    Raw("CREATE TABLE vt_schema_migration(name TEXT PRIMARY KEY, version INTEGER NOT NULL, columns_mask INTEGER "
        "NOT NULL, phase TEXT NOT NULL CHECK (phase = 'x'))");
    // A start stores a marker only when a column is missing, so this drop is what leads it to the
    // refused insert.
    Raw("ALTER TABLE cameraCalibration DROP COLUMN gamma_est");
    // rfind from position 0 tests the prefix only; the rest is SQLite's own constraint text.
    EXPECT_EQ(OpenError().rfind("store schema migration marker: ", 0), 0u);
    // Nothing was changed: the column is still missing and no marker was stored.
    EXPECT_EQ(ProbeMask(), 1);
    EXPECT_EQ(MarkerRows(), 0);
}

TEST_F(Migration, SqliteErrorTextsWithAndWithoutAConnection) {
    EXPECT_STREQ(SqliteError(nullptr, "open thing").what(), "open thing: no SQLite handle");
    sql::Storage storage(path);
    storage.Open();
    try {
        ExecOrThrow(storage.Db().getHandle(), "SELECT * FROM no_such_table", "ctx");
        // Without this the test would pass when the bad statement raised nothing.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ctx: no such table: no_such_table");
    }
}

}  // namespace
