// The storage layer itself: transactions and statement reuse after errors.
#include "store/database.h"
#include "store/schema.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

// The member order matters: the database file lies in dir, and members are destroyed in reverse,
// so db closes before dir goes.
class StorageLayer : public ::testing::Test {
protected:
    TempDir dir;
    DataBase db{dir / "vt.db"};
    sql::Storage& storage = db.Storage();

    size_t Types() { return storage.GetAll(MeteorTypeTable()).size(); }
    void AddType(const std::string& name) { storage.Insert(MeteorTypeTable(), MeteorTypeRow{-1, name}); }
};

// A body can end in three ways: false rolls back and is returned, an exception rolls back and
// reaches the caller, true commits. The row count after each shows which happened.
TEST_F(StorageLayer, TransactionCommitsOnlyWhenTheBodySaysSo) {
    EXPECT_FALSE(storage.Transaction([&] {
        AddType("refused");
        return false;
    }));
    EXPECT_EQ(Types(), 0u);
    // The return type is spelled out because this body has no return statement and would otherwise
    // be deduced as void.
    EXPECT_THROW(storage.Transaction([&]() -> bool {
        AddType("thrown");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(Types(), 0u);
    // Nothing is left open: the next transaction starts and commits.
    EXPECT_TRUE(storage.Transaction([&] {
        AddType("kept");
        return true;
    }));
    EXPECT_EQ(Types(), 1u);
}

TEST_F(StorageLayer, FailedStatementLeavesTheReusedStatementUsable) {
    // A refused insert, then the same prepared insert again.
    CameraAutoCalibrationNight night;
    night.night_key = "k";
    storage.Insert(CameraAutoCalibrationNightTable(), night);
    // The same night key with unchanged other fields breaks the table's uniqueness rule.
    EXPECT_THROW(storage.Insert(CameraAutoCalibrationNightTable(), night), std::system_error);
    night.night_key = "other";
    // This works only if the failed statement was reset and takes new bindings.
    EXPECT_GT(storage.Insert(CameraAutoCalibrationNightTable(), night), 0);

    MeteorTypeRow row{5, "five"};
    // Replace stores the row under the chosen id 5, which the update then matches.
    storage.Replace(MeteorTypeTable(), row);
    row.type = "FIVE";
    storage.Update(MeteorTypeTable(), row);
    EXPECT_EQ(storage.Get(MeteorTypeTable(), 5).type, "FIVE");
    row.id = 6;
    storage.Update(MeteorTypeTable(), row);  // no row 6: no change, no error
    EXPECT_EQ(Types(), 1u);
}

TEST_F(StorageLayer, ErrorsCarrySqliteResultCodes) {
    try {
        // SQLite already fails while preparing this text, since the table does not exist.
        storage.Exec("INSERT INTO no_such_table VALUES (1)");
        FAIL();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().category(), sql::SqliteCategory());
        EXPECT_EQ(e.code().value(), 1);  // SQLITE_ERROR
        EXPECT_NE(std::string(e.what()).find("no such table: no_such_table"), std::string::npos);
        // IsNotFound is about missing rows; a missing table must not pass for one.
        EXPECT_FALSE(sql::IsNotFound(e));
    }
}

}  // namespace
