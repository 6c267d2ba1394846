/*
 * Checks how start-up finds its base folder, opens the database and fills the global
 * configuration, and how opening waits while another connection holds the lock. The fixture points
 * the environment at a temporary profile and drops the global database objects after each test.
 * Most tests call LoadConfig once to create the database, change rows under DataBaseMutex, blank
 * TheAppConfig and load again, so that what they see must come from the file. TheAppConfig is
 * global and is not reset by the fixture. The waiting tests call OpenDatabaseWaiting directly,
 * with a clock whose pauses they control.
 */
#include <unistd.h>

#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/database_access.h"
#include "platform/stop_signals.h"
#include "program/load_config.h"
#include "store/calibration_state_service.h"
#include "store/database.h"
#include "store/sql/error.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

class LoadConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        env_.Set("USERPROFILE", dir_ / "profile");
        // With HOME gone too, a test that also drops USERPROFILE gets the relative base folder
        // "vt" instead of the user's real one.
        env_.Set("HOME", std::nullopt);
    }
    // Runs before the fixture's members are destroyed, so the database is let go while its
    // temporary folder still exists. DataBaseInstance is a raw pointer to what DataBaseOwner holds
    // and would dangle if it were not cleared as well.
    void TearDown() override {
        CalibrationState.reset();
        DataBaseOwner.reset();
        DataBaseInstance = nullptr;
    }
    std::string Base() const { return dir_ / "profile/vt"; }

    TempDir dir_;
    ScopedEnv env_;
};

TEST_F(LoadConfigTest, EmptyProfileGetsBaseFolderDatabaseAndDataFolder) {
    // Set beforehand so that the false expected below can only be LoadConfig's doing.
    TheAppConfig.memmon.enable = true;
    ASSERT_NO_THROW(LoadConfig());
    EXPECT_EQ(BaseFolder, Base());
    EXPECT_TRUE(fs::is_directory(Base()));
    EXPECT_TRUE(fs::is_regular_file(Base() + "/vt.db"));
    EXPECT_EQ(TheAppConfig.data, Base() + "/data");
    EXPECT_TRUE(fs::is_directory(TheAppConfig.data));
    EXPECT_FALSE(TheAppConfig.memmon.enable);  // off at every start
    EXPECT_NE(DataBaseInstance, nullptr);
    EXPECT_EQ(DataBaseInstance, DataBaseOwner.get());
    EXPECT_NE(CalibrationState, nullptr);
    EXPECT_TRUE(LastDatabaseError.empty()) << LastDatabaseError;
    // Defaults stand where there are no rows.
    EXPECT_EQ(TheAppConfig.station.name, "MySite");
    EXPECT_TRUE(TheAppConfig.cameras.empty());
}

TEST_F(LoadConfigTest, RelativeBaseFolderIsCreatedBeforeTheDatabase) {
    env_.Set("USERPROFILE", std::nullopt);
    const fs::path cwd = fs::current_path();
    // The base folder will be relative, so the working directory decides where it lands.
    // EXPECT_NO_THROW catches an exception, so the old directory is restored even when loading
    // fails.
    fs::current_path(dir_.path());
    EXPECT_NO_THROW(LoadConfig());
    fs::current_path(cwd);
    EXPECT_EQ(BaseFolder, "vt");
    EXPECT_TRUE(fs::is_regular_file(dir_ / "vt/vt.db"));
    EXPECT_TRUE(fs::is_directory(dir_ / "vt/data"));
}

TEST_F(LoadConfigTest, StoredDataFolderKeptOnlyWhenItExists) {
    ASSERT_NO_THROW(LoadConfig());
    const std::string elsewhere = dir_ / "archive";
    fs::create_directory(elsewhere);
    struct Case {
        std::string stored;
        std::string expected;
    };
    // The existing archive folder is kept; the missing one gives way to the default data folder
    // and must not be created.
    const Case cases[] = {{elsewhere, elsewhere}, {dir_ / "gone", Base() + "/data"}};
    for (const Case& k : cases) {
        {
            // The block ends the lock before LoadConfig runs on this same thread; a std::mutex
            // must not be locked twice by one thread.
            std::lock_guard<std::mutex> lock(DataBaseMutex);
            TheAppConfig.data = k.stored;
            DataBaseInstance->SaveConfig(TheAppConfig);
        }
        // Clears the value still in memory, so the expected folder has to come from the stored
        // row.
        TheAppConfig = AppConfig{};
        ASSERT_NO_THROW(LoadConfig());
        EXPECT_EQ(TheAppConfig.data, k.expected) << k.stored;
        EXPECT_FALSE(fs::exists(dir_ / "gone"));
    }
}

TEST_F(LoadConfigTest, StoredCamerasAndStationAreRead) {
    ASSERT_NO_THROW(LoadConfig());
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        CameraConfig camera;
        camera.name = "roof";
        camera.device = "/dev/video0";
        DataBaseInstance->InsertCamera(camera);
        StationCfg station;
        station.name = "Hilltop";
        DataBaseInstance->UpsertStation(station);
    }
    TheAppConfig = AppConfig{};
    ASSERT_NO_THROW(LoadConfig());
    ASSERT_EQ(TheAppConfig.cameras.size(), 1u);
    EXPECT_EQ(TheAppConfig.cameras[0].name, "roof");
    EXPECT_GE(TheAppConfig.cameras[0].id, 0);
    EXPECT_EQ(TheAppConfig.station.name, "Hilltop");
}

TEST_F(LoadConfigTest, FailedRowReadIsKeptAsTheLastDatabaseError) {
    ASSERT_NO_THROW(LoadConfig());
    ASSERT_TRUE(LastDatabaseError.empty());
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        TheAppConfig.data = "stored";
        DataBaseInstance->SaveConfig(TheAppConfig);
        // Makes the camera query fail while the row holding the data folder can still be read,
        // giving a load that breaks off partway.
        DataBaseInstance->Storage().Exec("ALTER TABLE camera RENAME TO camera_gone");
    }
    TheAppConfig = AppConfig{};
    EXPECT_FALSE(ReadConfigRows());
    EXPECT_EQ(TheAppConfig.data, "stored");  // what was read before the failure stays
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    // Searching backwards from position 0 can match only there, so this tests that the message
    // starts with the prefix.
    EXPECT_EQ(LastDatabaseError.rfind("LoadConfig: ", 0), 0u) << LastDatabaseError;
}

TEST_F(LoadConfigTest, BrokenBaseFolderThrows) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each gets the
        // base folder to spoil.
        void (*prepare)(const std::string& base);
    };
    const Case cases[] = {
        {"base folder is a file",
         [](const std::string& base) {
             fs::create_directories(fs::path(base).parent_path());
             std::ofstream(base) << "not a folder";
         }},
        {"database is not a database",
         [](const std::string& base) {
             fs::create_directories(base);
             // The file lacks the SQLite header, so it is refused once SQLite reads it.
             std::ofstream(base + "/vt.db") << std::string(4096, 'x');
         }},
        {"database path is a folder", [](const std::string& base) { fs::create_directories(base + "/vt.db"); }},
    };
    for (const Case& k : cases) {
        // Each case gets its own folder and environment, since the damage done by one would
        // otherwise carry over to the next.
        TempDir dir;
        ScopedEnv env;
        env.Set("USERPROFILE", dir / "profile");
        k.prepare(dir / "profile/vt");
        EXPECT_ANY_THROW(LoadConfig()) << k.what;
    }
}

// Another program (a backup tool) holding vt.db's lock while the station
// starts: longer than SQLite's own busy time-out, and longer than any fixed
// limit, start-up waits for it, saying so once a minute, and opens the
// database once it is free; only a stop signal ends the wait.
class HeldLock {
public:
    // SQLite locks work between connections, so a second one in this process blocks like another
    // program would. Opening also creates a missing file, but not its folder. Failure does not
    // throw; check Held().
    explicit HeldLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        ok_ = sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // Closing rolls back a transaction still open, so the lock goes even without Release().
    ~HeldLock() { sqlite3_close_v2(db_); }
    bool Held() const { return ok_; }
    void Release() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // Moves on by one character after a match, so overlapping matches count too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(LoadConfigTest, DatabaseLockedAtStartIsWaitedForAsLongAsItIsHeld) {
    fs::create_directories(Base());
    const std::string path = Base() + "/vt.db";
    HeldLock lock(path);
    ASSERT_TRUE(lock.Held());
    LogCapture log;
    // Each pause lasts 45 s on the wait's clock; the lock goes in the fourth,
    // after a try 135 s into the wait.
    auto now = std::chrono::steady_clock::now();
    int pauses = 0;
    DatabaseWaitClock clock;
    clock.now = [&] { return now; };
    // No real time passes: the requested length is ignored and the clock moves on 45 s. Tries at
    // 0, 45, 90 and 135 s fail; the fourth pause frees the lock, and the try at 180 s succeeds.
    clock.sleep = [&](std::chrono::milliseconds) {
        now += std::chrono::seconds(45);
        if (++pauses == 4) lock.Release();
    };
    std::shared_ptr<DataBase> db;
    EXPECT_NO_THROW(db = OpenDatabaseWaiting(path, clock));
    ASSERT_NE(db, nullptr);
    // Runs a real query, showing that the returned database is usable and not merely opened.
    EXPECT_NO_THROW(db->MaxMeteorId());
    EXPECT_EQ(pauses, 4);
    // Told at 0 s and at 90 s; not at 45 s, nor at 135 s (45 s after the last).
    const std::string text = log.Text();
    EXPECT_EQ(Count(text, "another program holds the database"), 1u) << text;
    EXPECT_EQ(Count(text, "still waiting for the database"), 1u) << text;
    // The second message comes at 90 s, which is reported in whole minutes as 1.
    EXPECT_NE(text.find("held by another program for 1 min"), std::string::npos) << text;
    EXPECT_NE(text.find("database free again; starting"), std::string::npos) << text;
}

TEST_F(LoadConfigTest, StopSignalEndsTheWaitForAHeldDatabase) {
    fs::create_directories(Base());
    const std::string path = Base() + "/vt.db";
    HeldLock lock(path);
    ASSERT_TRUE(lock.Held());
    // Must come before the raise below: the default action of SIGTERM would end the test program.
    platform::InstallStopSignalHandlers();
    int pauses = 0;
    DatabaseWaitClock clock;
    clock.sleep = [&](std::chrono::milliseconds) {
        // raise() returns only after the handler has run, so the signal is already noted when the
        // pause ends. The lock is never released here, leaving the signal as the only way out.
        if (++pauses == 1) raise(SIGTERM);
    };
    try {
        OpenDatabaseWaiting(path, clock);
        ADD_FAILURE() << "a held lock opened";
    } catch (const std::system_error& e) {
        // The wait ends with the busy error itself, so a caller can tell a held database from a
        // broken one.
        EXPECT_TRUE(sql::IsBusy(e)) << e.what();
    }
    EXPECT_EQ(pauses, 1) << "the pause in which the signal came ends the wait";
    // The noted signal outlives this test within the process and would otherwise reach later ones.
    platform::ClearStopSignal();
}

}  // namespace
