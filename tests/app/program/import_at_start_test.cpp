// Start-up adds every camera of the configs folder that the database lacks.
// Runs the real program once per step on a virtual display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "records/app_config.h"
#include "platform/paths.h"
#include "store/database.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// One smoke run (first frame, then exit) with `profile` as the user profile.
int RunOnce(const TempDir& dir, const std::string& profile) {
    // USERPROFILE is set for the child alone, which keeps the run away from the real profile.
    // Output is appended, so out.txt holds both runs. The paths stand in single quotes and must
    // not contain one themselves.
    const std::string command = "cd '" + dir.path() + "' && USERPROFILE='" + profile +
                                "' VT_GUI_SMOKE_EXIT=1 sh '" VT_VIRTUAL_DISPLAY "' '" +
                                platform::ExecutableDirectory() + "/vtgui' >>'" + dir.path() + "/out.txt' 2>&1";
    // This is the raw status of system, so callers can rely only on 0, which means success.
    return std::system(command.c_str());
}

// Reads the database file itself, after the program has ended, so the result does not rest on what
// the log claims.
std::vector<CameraConfig> StoredCameras(const std::string& db) {
    AppConfig config;
    DataBase(db).LoadConfigRows(config);
    return config.cameras;
}

TEST(ImportAtStart, NewCamerasFromConfigFilesJoinTheDatabaseOnce) {
    TempDir dir;
    const std::string vt = dir / "profile/vt";
    fs::create_directories(vt + "/configs/masks");
    std::ofstream(vt + "/configs/East.config")
        << R"({"camera":{"name":"East","device":"rtsp://cam/east","gain":7,"mask_path":"masks\\east.png"}})";
    // A file that fails to load must be logged and passed over, without stopping the start or the
    // import of East.
    std::ofstream(vt + "/configs/broken.config") << R"({"camera":{"skip":-1}})";

    ASSERT_EQ(RunOnce(dir, dir / "profile"), 0) << ReadFile(dir / "out.txt");
    const std::string log = ReadFile(vt + "/vt_log.txt");
    EXPECT_THAT(log, HasSubstr("Imported new camera 'East' from configs dir"));
    EXPECT_THAT(log, HasSubstr("Load camera config failed " + vt + "/configs/broken.config: "));
    auto cameras = StoredCameras(vt + "/vt.db");
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "East");
    EXPECT_EQ(cameras[0].device, "rtsp://cam/east");
    EXPECT_EQ(cameras[0].gain, 7);
    // The relative path with a backslash is stored as a full path under configs with forward
    // slashes.
    EXPECT_EQ(cameras[0].mask, vt + "/configs/masks/east.png");

    // Same profile again: East is now in the database, so its file must not add a second row.
    ASSERT_EQ(RunOnce(dir, dir / "profile"), 0) << ReadFile(dir / "out.txt");
    EXPECT_THAT(ReadFile(vt + "/vt_log.txt"), HasSubstr("Camera 'East' already in database; ignoring config file"));
    EXPECT_EQ(StoredCameras(vt + "/vt.db").size(), 1u);
}

}  // namespace
