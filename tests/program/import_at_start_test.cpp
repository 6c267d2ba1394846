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
    // The paths stand inside single quotes, so the shell takes them literally, spaces included.
    // Output is appended with >>, so out.txt keeps the text of both runs of a test.
    const std::string command = "cd '" + dir.path() + "' && USERPROFILE='" + profile +
                                "' VT_GUI_SMOKE_EXIT=1 sh '" VT_VIRTUAL_DISPLAY "' '" +
                                platform::ExecutableDirectory() + "/vtgui' >>'" + dir.path() + "/out.txt' 2>&1";
    // std::system gives the shell's wait status, not a plain exit code, so callers compare it with
    // 0 only.
    return std::system(command.c_str());
}

// Reads the rows through a DataBase object of its own that lives for one statement, so the result
// comes from what the program stored in the file.
std::vector<CameraConfig> StoredCameras(const std::string& db) {
    AppConfig config;
    DataBase(db).LoadConfigRows(config);
    return config.cameras;
}

TEST(ImportAtStart, NewCamerasFromConfigFilesJoinTheDatabaseOnce) {
    TempDir dir;
    const std::string vt = dir / "profile/vt";
    fs::create_directories(vt + "/configs/masks");
    // The raw string leaves the JSON escape in place: the parser turns masks\\east.png into
    // masks\east.png, a relative path with a backslash. The temporary stream closes the file at
    // the end of the statement, before the program starts.
    std::ofstream(vt + "/configs/East.config")
        << R"({"camera":{"name":"East","device":"rtsp://cam/east","gain":7,"mask_path":"masks\\east.png"}})";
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
    // The stored mask is absolute, under the configs folder and with a forward slash. No east.png
    // was created, so the path is resolved even when the image is absent.
    EXPECT_EQ(cameras[0].mask, vt + "/configs/masks/east.png");

    // Same profile again: the database now holds East, so the config file must be passed over and
    // the count stay at 1.
    ASSERT_EQ(RunOnce(dir, dir / "profile"), 0) << ReadFile(dir / "out.txt");
    EXPECT_THAT(ReadFile(vt + "/vt_log.txt"), HasSubstr("Camera 'East' already in database; ignoring config file"));
    EXPECT_EQ(StoredCameras(vt + "/vt.db").size(), 1u);
}

// Hostile settings files and rows: the station starts, every bad camera is
// refused or kept offline with its reason, the good one is imported, and no
// row is added twice.
TEST(ImportAtStart, HostileConfigsAndRowsNeverStopTheStation) {
    TempDir dir;
    const std::string vt = dir / "profile/vt";
    fs::create_directories(vt + "/configs");
    // The brackets balance, so this is well-formed JSON of 200,000 bytes and depth is the only
    // ground for refusing it.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct File {
        const char* name;
        std::string text;
        // Text expected in the log right after the file's path; nullptr marks the file that must
        // be imported.
        const char* reason;
    };
    // In deepopts.config the nested text sits inside a JSON string, so the file itself is shallow
    // and passes the 64-level limit; only parsing the options meets the 32-level one.
    const File files[] = {
        {"limit.config", R"({"camera":{"name":"limit","device":"rtsp://cam/l","objects_limit":-1}})",
         "key \"objects_limit\" out of range: -1"},
        {"deep.config", R"({"camera":{"name":"deep","device":"rtsp://cam/d","x":)" + deep + "}}",
         "nested deeper than 64 levels"},
        {"deepopts.config",
         R"({"camera":{"name":"deepopts","device":"rtsp://cam/o","detector_options":"{\"a\":)" + deep + R"(}"}})",
         "plugin options nested deeper than 32 levels"},
        {"empty.config", "{}", "camera has no name"},
        {"null.config", "null", "camera has no name"},
        {"nameless.config", R"({"camera":{}})", "camera has no name"},
        {"nodevice.config", R"({"camera":{"name":"nodevice"}})", "camera has no device"},
        {"long.config", R"({"camera":{"name":")" + std::string(300, 'x') + R"(","device":"rtsp://cam/x"}})",
         "camera name longer than 100 bytes"},
        {"good.config", R"({"camera":{"name":"good","device":"rtsp://127.0.0.1:9/good"}})", nullptr},
    };
    for (const File& f : files) std::ofstream(vt + "/configs/" + f.name) << f.text;
    {
        // Rows stored by an older version or edited by hand: out of their
        // range, or options too deep.
        DataBase database(vt + "/vt.db");
        // These rows go straight into the database without passing through a config file, so their
        // values are judged when the station starts. The enclosing block ends the DataBase object
        // before the first run.
        CameraConfig limit;
        limit.name = "rowlimit";
        limit.device = "rtsp://127.0.0.1:9/rowlimit";
        limit.objectsLimit = -1;
        database.InsertCamera(limit);
        CameraConfig scale;
        scale.name = "rowscale";
        scale.device = "rtsp://127.0.0.1:9/rowscale";
        scale.downscale = 1e6f;
        database.InsertCamera(scale);
        CameraConfig options;
        options.name = "rowdeep";
        options.device = "rtsp://127.0.0.1:9/rowdeep";
        options.camera_plugin_options = "{\"a\":" + deep + "}";
        database.InsertCamera(options);
    }
    // The second run meets the same files with "good" already stored, which shows that refusals
    // repeat and imports do not.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(RunOnce(dir, dir / "profile"), 0) << ReadFile(dir / "out.txt");
        const std::string log = ReadFile(vt + "/vt_log.txt");
        for (const File& f : files) {
            if (!f.reason) continue;
            EXPECT_THAT(log, HasSubstr("Load camera config failed " + vt + "/configs/" + f.name + ": " + f.reason));
        }
        EXPECT_THAT(log, HasSubstr("Camera 'rowlimit' settings refused: key \"objects_limit\" out of range: -1"));
        // The number is logged in short form: 1000000 has seven digits, so six-digit general
        // formatting prints 1e+06.
        EXPECT_THAT(log, HasSubstr("Camera 'rowscale' settings refused: key \"downscale\" out of range: 1e+06"));
        // The limit is 1,048,576 bytes; six full copies of the 200,000-byte nested text would
        // already break it.
        EXPECT_LT(log.size(), 1u << 20) << "the log stays small";
        std::vector<std::string> names;
        for (const CameraConfig& c : StoredCameras(vt + "/vt.db")) names.push_back(c.name);
        // Refused rows stay in the database, and the match is exact apart from order, so a second
        // "good" or a lost row fails.
        EXPECT_THAT(names, ::testing::UnorderedElementsAre("rowlimit", "rowscale", "rowdeep", "good"));
    }
}

}  // namespace
