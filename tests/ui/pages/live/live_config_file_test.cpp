// Loading, saving and testing a camera's configuration from its windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/camera_config_files.h"
#include "app/camera_folders.h"
#include "app/one_shot_capture.h"
#include "app/published_app_config.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "tests/ui/pages/live/live_rig.h"
#include "ui/pages/live/camera_windows.h"

namespace {

// Checks the configuration file buttons and the two test buttons of the camera window. It starts
// with the rule for the file suffix and then works through the window itself, with a scripted
// dialog that returns prepared paths and records each request. An answer is queued before the
// button is clicked, and the result is read from the edit, its status text, the disk and the
// database. Loading can also replace the station, so its stored and published copies are checked
// too.
TEST(ConfigSuffix, AppendsUnlessThePathEndsInExactlyDotConfig) {
    // The comparison is case-sensitive and looks at the end only. "config" and ".confi" have six
    // characters, one fewer than ".config", so they also cover paths too short to hold the suffix.
    const struct {
        const char* chosen;
        const char* used;
    } cases[] = {
        {"/c/roof.config", "/c/roof.config"},
        {"/c/roof.cfg", "/c/roof.cfg.config"},
        {"/c/roof.CONFIG", "/c/roof.CONFIG.config"},
        {"config", "config.config"},
        {".confi", ".confi.config"},
        {"a.config.bak", "a.config.bak.config"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithConfigSuffix(c.chosen), c.used) << c.chosen;
}

class LiveConfigFile : public LiveRig {
protected:
    // Leaves the edit as the window made it, with no name, which the first save test depends on.
    void OpenAdd() {
        ui_.Frame();
        ASSERT_TRUE(ui_.ClickText(IconLabel(kIconAdd, "Add")));
        ASSERT_TRUE(ui_.WindowDrawn("AddCam"));
    }
    // Being a member, it is in place before a window opens and stays until the test ends.
    ScriptedFileDialog dialog_;
};

// The name is checked before a path is asked for, so no answer is queued and no request may be
// recorded.
TEST_F(LiveConfigFile, SaveWithoutANameShowsWhyAndOpensNoDialog) {
    OpenAdd();
    ASSERT_TRUE(ui_.ClickText("Save Config..."));
    EXPECT_TRUE(ui_.HasText("camera name empty"));
    EXPECT_TRUE(dialog_.requests.empty());
}

TEST_F(LiveConfigFile, SaveOffersTheCameraFileAndAddsTheSuffix) {
    OpenAdd();
    Windows().edit.edited = FixtureCamera("Roof Cam", "bars");
    // The chosen path ends in .cfg, so the file must be written as roof.cfg.config, and the edit
    // must remember that full path, not the one chosen.
    const std::string chosen = std::string(dir_ / "roof.cfg");
    dialog_.Answer({chosen});
    ASSERT_TRUE(ui_.ClickText("Save Config..."));
    // Asserted because the next lines index into the list.
    ASSERT_EQ(dialog_.requests.size(), 1u);
    EXPECT_EQ(dialog_.requests[0].default_folder, CameraConfigDir());
    EXPECT_EQ(dialog_.requests[0].default_name, SanitizeCameraName("Roof Cam") + ".config");
    EXPECT_TRUE(std::filesystem::exists(chosen + ".config"));
    EXPECT_EQ(Windows().edit.configPath, chosen + ".config");
    EXPECT_TRUE(ui_.HasText("saved to " + chosen + ".config"));
}

TEST_F(LiveConfigFile, LoadOfAMissingFileSaysOpenFailed) {
    OpenAdd();
    dialog_.Answer({dir_ / "absent.config"});
    ASSERT_TRUE(ui_.ClickText("Load Config..."));
    EXPECT_TRUE(ui_.HasText("load failed: open failed"));
    // A failed load must not leave the edit pointing at a file that was never read.
    EXPECT_TRUE(Windows().edit.configPath.empty());
}

TEST_F(LiveConfigFile, LoadFillsTheEditAndStoresTheStation) {
    CameraConfig saved = FixtureCamera("Garden", "gray");
    StationCfg station;
    station.name = "Hilltop";
    station.latitude = 47.5f;
    const std::string path = dir_ / "garden.config";
    // The file comes from the program's own writer, so the load reads the format it would meet in
    // use.
    ASSERT_TRUE(WriteCameraConfigFile(saved, station, path));
    OpenAdd();
    // Asks for the station in the file to be taken over along with the camera settings.
    Windows().edit.applyStation = true;
    dialog_.Answer({path});
    ASSERT_TRUE(ui_.ClickText("Load Config..."));
    EXPECT_TRUE(ui_.HasText("config loaded"));
    EXPECT_EQ(Windows().edit.edited.name, "Garden");
    // The field's text buffer is separate from the edited configuration, and a load has to refresh
    // both.
    EXPECT_STREQ(Windows().edit.nameText, "Garden");
    EXPECT_EQ(Windows().edit.configPath, path);
    EXPECT_EQ(TheAppConfig.station.name, "Hilltop");
    ASSERT_TRUE(PublishedAppConfig());
    EXPECT_EQ(PublishedAppConfig()->station.name, "Hilltop");
    // A connection of its own sees only what has been committed, so this proves the station is
    // stored and not merely pending.
    SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM station WHERE name = 'Hilltop'").getInt(), 1);
}

TEST_F(LiveConfigFile, AStationThatIsNotStoredTurnsTheStatusRed) {
    StationCfg station;
    station.name = "Hilltop";
    const std::string path = dir_ / "garden.config";
    ASSERT_TRUE(WriteCameraConfigFile(FixtureCamera("Garden", "gray"), station, path));
    // Storing the station may insert a row or update an existing one, so both statements are made
    // to fail.
    Sql("CREATE TRIGGER no_station BEFORE INSERT ON station BEGIN SELECT RAISE(ABORT, 'station is fixed'); END");
    Sql("CREATE TRIGGER no_station_update BEFORE UPDATE ON station BEGIN SELECT RAISE(ABORT, 'station is fixed'); END");
    OpenAdd();
    Windows().edit.applyStation = true;
    dialog_.Answer({path});
    ASSERT_TRUE(ui_.ClickText("Load Config..."));
    // The load is half done: the camera settings are in the edit, but the status must still count
    // as a failure because the station was not stored.
    EXPECT_FALSE(Windows().edit.statusOk);
    EXPECT_NE(Windows().edit.statusText.find("config loaded; station not stored: "), std::string::npos);
    EXPECT_NE(Windows().edit.statusText.find("station is fixed"), std::string::npos);
    EXPECT_EQ(Windows().edit.edited.name, "Garden");
}

TEST_F(LiveConfigFile, TestStreamAndTestWriteReportTheirOutcome) {
    OpenAdd();
    Windows().edit.edited = FixtureCamera("Roof", "bars");
    ASSERT_TRUE(ui_.ClickText("Test Stream"));
    EXPECT_TRUE(ui_.HasText("Stream: ok 64x48"));
    {
        // The preview image is guarded by this mutex. The inner scope releases it before the next
        // click runs the interface again.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        EXPECT_EQ(PreviewImage.width, 64u);
    }
    // The end of the button row may be cut by the window's initial width.
    ASSERT_TRUE(ui_.ClickText("Test Wr"));
    EXPECT_TRUE(ui_.HasText("Write: ok"));
    // The write test creates the camera's default folder itself; nothing here made it beforehand.
    EXPECT_TRUE(std::filesystem::is_directory(DefaultCameraOutputDir(Windows().edit.edited)));

    Windows().edit.edited.device.clear();
    ASSERT_TRUE(ui_.ClickText("Test Stream"));
    EXPECT_TRUE(ui_.HasText("Stream: device empty"));
    // The earlier success must not linger after a test that fails.
    EXPECT_FALSE(Windows().edit.streamOk);
}

}  // namespace
