#include "app/camera_config_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/app_state.h"
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

namespace {

void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A camera whose every carried field differs from its default.
CameraConfig SampleCamera(const std::string& folder) {
    CameraConfig c;
    c.id = 7;
    c.name = "Dach Ost é";
    c.type = "AVSTREAM";
    c.detector_type = "DET";
    c.video_exporter_type = "MP4";
    c.device = "rtsp://user:secret@cam/stream";
    c.width = 1920;
    c.height = 1080;
    c.fps = 25;
    c.exposureAuto = false;
    c.exposureMs = 33.5;
    c.gainAuto = false;
    c.gain = 12;
    c.color = true;
    c.singleThd = true;
    c.denoise = 1;
    c.maxDetSize = 640;
    c.skip = 3000000000u;
    c.speedLimit = 1.5f;
    c.maxDeviationRatio = 0.15f;
    c.daytimeDetect = true;
    c.fovHorizDeg = 92.25;
    c.elevationDeg = 60;
    c.mask = folder + "/masks/east.png";
    c.dark = "/elsewhere/dark.png";
    c.camera_plugin_options = R"({ "b": 1, "a": "x" })";
    c.auto_recalibration.enabled = true;
    c.auto_recalibration.min_grid_cells = 50;  // normalised to 9 on writing
    // Not carried by the file.
    c.format = "MJPG";
    c.outDir = "/out";
    c.calibEnabled = true;
    c.activeCalibrationId = 4;
    return c;
}

StationCfg SampleStation() {
    StationCfg s;
    s.id = 3;
    s.name = "Hill";
    s.longitude = 11.5f;
    s.latitude = 48.25f;
    s.altitude = 520.0f;
    s.utcoffset = 1.0f;
    return s;
}

const char* const kExpectedDocument = R"({
    "camera": {
        "accum_before_binarize": true,
        "accum_frames": 2,
        "adaptive_thresh_k": 0.0,
        "auto_recalibration": {
            "cluster_majority": 0.6,
            "cluster_radius_px": 3.0,
            "enabled": true,
            "final_radius_px": 4.0,
            "initial_radius_px": 12.0,
            "max_center_shift_px": 20.0,
            "max_edge_shift_px": 20.0,
            "max_masked_fraction": 0.2,
            "min_candidates": 3,
            "min_grid_cells": 9,
            "min_improvement": 0.1,
            "min_inlier_ratio": 0.6,
            "min_inliers": 15,
            "min_span_minutes": 10,
            "min_stars": 20,
            "queue_capacity": 2
        },
        "azimuthDeg": 0.0,
        "bbox_dominance": 1.5,
        "bbox_min_ratio": 0.25,
        "bright_threshold": 15,
        "buffer_time": 1.0,
        "camera_plugin_options": "{\"a\":\"x\",\"b\":1}",
        "color": true,
        "dark_path": "/elsewhere/dark.png",
        "daytime_detect": true,
        "denoise": 1,
        "detector_options": "{}",
        "detector_type": "DET",
        "device": "rtsp://user:secret@cam/stream",
        "downscale": 0.0,
        "elevationDeg": 60.0,
        "exposure_auto": false,
        "exposure_ms": 33.5,
        "flat_path": "",
        "fovHorizDeg": 92.25,
        "fovVertDeg": 0.0,
        "fps": 25,
        "gain": 12,
        "gain_auto": false,
        "hit_accum_decay": 2,
        "hit_accum_decay_interval": 25,
        "hit_accum_increment": 8,
        "hit_suppress_threshold": 96,
        "link_angle_thresh": 45.0,
        "mask_path": "masks\\east.png",
        "max_detect_size": 640,
        "max_deviation_ratio": 0.15000000596046448,
        "min_aspect_ratio": 0.0,
        "min_length": 5.0,
        "monotonic_max_backtrack": 0.25,
        "motion_chain_heading_tol": -1.0,
        "motion_chain_limit": 128,
        "name": "Dach Ost é",
        "objects_limit": 32,
        "persistence_angle_tol": 25.0,
        "region_width_thresh": 5,
        "resolution": {
            "height": 1080,
            "width": 1920
        },
        "single_thread": true,
        "skip": 3000000000,
        "speed_cv_max": 1.2000000476837158,
        "speed_limit": 1.5,
        "strict_connectivity": true,
        "time_delay": 0.0,
        "time_limit": 5.0,
        "type": "AVSTREAM",
        "video_exporter_options": "{}",
        "video_exporter_type": "MP4"
    },
    "schema_version": 1,
    "station": {
        "altitude_m": 520.0,
        "latitude": 48.25,
        "longitude": 11.5,
        "name": "Hill",
        "utc_offset": 1.0
    }
}
)";

TEST(CameraConfigWrite, DocumentIsSortedIndentedAndEndsWithLineFeed) {
    TempDir dir;
    const std::string path = dir / "East.config";
    std::string error;
    ASSERT_TRUE(WriteCameraConfigFile(SampleCamera(dir.path()), SampleStation(), path, &error)) << error;
    EXPECT_EQ(ReadFile(path), kExpectedDocument);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // it may hold a stream password
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST(CameraConfigWrite, ReadBackGivesEveryCarriedField) {
    TempDir dir;
    const std::string path = dir / "East.config";
    const CameraConfig written = SampleCamera(dir.path());
    ASSERT_TRUE(WriteCameraConfigFile(written, SampleStation(), path));
    CameraConfig read;
    StationCfg station;
    std::string error;
    ASSERT_TRUE(ReadCameraConfigFile(path, read, &station, true, &error)) << error;
    EXPECT_EQ(read.name, written.name);
    EXPECT_EQ(read.device, written.device);
    EXPECT_EQ(read.width, 1920);
    EXPECT_EQ(read.skip, 3000000000u);
    EXPECT_EQ(read.maxDeviationRatio, 0.15f);
    EXPECT_EQ(read.fovHorizDeg, 92.25);
    EXPECT_EQ(read.mask, dir.path() + "/masks/east.png");
    EXPECT_EQ(read.dark, "/elsewhere/dark.png");
    EXPECT_EQ(read.flat, "");
    EXPECT_EQ(read.camera_plugin_options, R"({"a":"x","b":1})");
    EXPECT_EQ(read.auto_recalibration.min_grid_cells, 9);
    EXPECT_TRUE(read.auto_recalibration.enabled);
    // What the file does not carry keeps the reader's values.
    EXPECT_EQ(read.id, -1);
    EXPECT_EQ(read.format, "");
    EXPECT_FALSE(read.calibEnabled);
    EXPECT_EQ(station.name, "Hill");
    EXPECT_EQ(station.latitude, 48.25f);
    EXPECT_EQ(station.id, -1);

    StationCfg untouched;
    CameraConfig again;
    ASSERT_TRUE(ReadCameraConfigFile(path, again, &untouched, false));
    EXPECT_EQ(untouched.name, StationCfg().name);
}

TEST(CameraConfigWrite, FailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir / "East.config";
    Put(path, "old");
    CameraConfig bad;
    bad.detector_options = "[1,2]";
    std::string error;
    EXPECT_FALSE(WriteCameraConfigFile(bad, StationCfg(), path, &error));
    EXPECT_EQ(error, "plugin options must be a top-level JSON object");
    CameraConfig not_utf8;
    not_utf8.name = "\xff\xfe";
    EXPECT_FALSE(WriteCameraConfigFile(not_utf8, StationCfg(), path, &error));
    EXPECT_THAT(error, HasSubstr("invalid UTF-8"));
    EXPECT_EQ(ReadFile(path), "old");

    EXPECT_FALSE(WriteCameraConfigFile(CameraConfig(), StationCfg(), dir / "missing/East.config", &error));
    EXPECT_EQ(error, "open failed");

    fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (access(dir.path().c_str(), W_OK) != 0) {  // root can write anyway
        EXPECT_FALSE(WriteCameraConfigFile(CameraConfig(), StationCfg(), path, &error));
        EXPECT_EQ(error, "open failed");
        EXPECT_EQ(ReadFile(path), "old");
    }
}

struct ReadCase {
    const char* label;
    std::string text;
    bool ok;
    std::string error_part;  // for failures
};

TEST(CameraConfigRead, ErrorsCarryTheLibraryTextOrTheKey) {
    const ReadCase cases[] = {
        {"empty file", "", false, "unexpected end of input"},
        {"syntax", "{\"camera\": {", false, "parse error"},
        {"camera not object", R"({"camera":"x"})", false, "cannot use value() with string"},
        {"number for boolean", R"({"camera":{"exposure_auto":1}})", false, "type must be boolean, but is number"},
        {"string for number", R"({"camera":{"fps":"30"}})", false, "type must be number, but is string"},
        {"number for string", R"({"camera":{"device":5}})", false, "type must be string, but is number"},
        {"resolution array", R"({"camera":{"resolution":[1,2]}})", false, "cannot use value() with array"},
        {"dark path number", R"({"camera":{"dark_path":5}})", false, "type must be string, but is number"},
        {"station not object", R"({"station":[]})", false, "cannot use value() with array"},
        {"negative skip", R"({"camera":{"skip":-1}})", false, "\"skip\" out of range"},
        {"huge skip", R"({"camera":{"skip":4294967296}})", false, "\"skip\" out of range"},
        {"fraction skip too big", R"({"camera":{"skip":1e10}})", false, "\"skip\" out of range"},
        {"huge width", R"({"camera":{"resolution":{"width":3000000000}}})", false, "\"width\" out of range"},
        {"huge float", R"({"camera":{"speed_limit":1e300}})", false, "\"speed_limit\" out of range"},
        {"huge recalibration", R"({"camera":{"auto_recalibration":{"min_stars":1e12}}})", false,
         "\"min_stars\" out of range"},
        {"huge station", R"({"station":{"latitude":-1e39}})", false, "\"latitude\" out of range"},
        {"options array", R"({"camera":{"detector_options":"[1]"}})", false,
         "plugin options must be a top-level JSON object"},
        {"negative objects limit", R"({"camera":{"objects_limit":-1}})", false,
         "key \"objects_limit\" out of range: -1"},
        {"negative fps", R"({"camera":{"fps":-25}})", false, "\"fps\" out of range"},
        {"huge field of view", R"({"camera":{"fovHorizDeg":1e39}})", false, "key \"fovHorizDeg\" out of range: 1e+39"},
        {"negative field of view", R"({"camera":{"fovHorizDeg":-1e308}})", false, "key \"fovHorizDeg\" out of range"},
        {"huge azimuth", R"({"camera":{"azimuthDeg":1e300}})", false, "key \"azimuthDeg\" out of range"},
        {"elevation below the horizon's limit", R"({"camera":{"elevationDeg":-1e300}})", false,
         "key \"elevationDeg\" out of range"},
        {"elevation past the zenith", R"({"camera":{"elevationDeg":90.5}})", false,
         "key \"elevationDeg\" out of range"},
        {"huge downscale", R"({"camera":{"downscale":1000000}})", false, "key \"downscale\" out of range: 1e+06"},
        {"bright threshold past a byte", R"({"camera":{"bright_threshold":256}})", false,
         "key \"bright_threshold\" out of range: 256"},
        {"edges of the ranges", R"({"camera":{"elevationDeg":-90,"fovHorizDeg":360,"downscale":64,"speed_limit":-1}})",
         true, ""},
        {"file nested deep", "{\"camera\":{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "}}", false,
         "nested deeper than 64 levels"},
        {"options nested deep",
         "{\"camera\":{\"detector_options\":\"{\\\"a\\\":" + std::string(100000, '[') + std::string(100000, ']') +
             "}\"}}",
         false, "plugin options nested deeper than 32 levels"},
        {"empty object", "{}", true, ""},
        {"empty array", "[]", true, ""},
        {"trailing text", "{} {\"camera\": 5} garbage", true, ""},
    };
    TempDir dir;
    for (const ReadCase& test : cases) {
        SCOPED_TRACE(test.label);
        const std::string path = dir / "case.config";
        Put(path, test.text);
        CameraConfig camera;
        StationCfg station;
        std::string error;
        EXPECT_EQ(ReadCameraConfigFile(path, camera, &station, true, &error), test.ok) << error;
        if (!test.ok) {
            EXPECT_THAT(error, HasSubstr(test.error_part));
        }
    }
}

TEST(CameraConfigRead, ConversionsAndMissingKeys) {
    TempDir dir;
    const std::string path = dir / "c.config";
    Put(path, R"({"camera":{"gain":2.9,"fps":true,"denoise":-2.7,"resolution":{"width":640},"dark_path":"",
               "flat_path":"flats\\f.png","mask_path":"masks/m.png","time_limit":7,
               "camera_plugin_options":"","auto_recalibration":{"min_stars":-5,"enabled":true}}})");
    CameraConfig camera;
    camera.height = 480;
    camera.detector_options = "{ \"z\" : 1 }";
    std::string error;
    ASSERT_TRUE(ReadCameraConfigFile(path, camera, nullptr, true, &error)) << error;
    EXPECT_EQ(camera.gain, 2);
    EXPECT_EQ(camera.fps, 1);
    EXPECT_EQ(camera.denoise, -2);
    EXPECT_EQ(camera.width, 640);
    EXPECT_EQ(camera.height, 480);  // kept
    EXPECT_EQ(camera.dark, "");     // not the folder
    EXPECT_EQ(camera.flat, dir.path() + "/flats/f.png");
    EXPECT_EQ(camera.mask, dir.path() + "/masks/m.png");
    EXPECT_EQ(camera.timeLimit, 7.0f);
    EXPECT_EQ(camera.camera_plugin_options, "{}");
    EXPECT_EQ(camera.detector_options, R"({"z":1})");   // canonical even when absent
    EXPECT_EQ(camera.auto_recalibration.min_stars, 1);  // normalised
    EXPECT_TRUE(camera.auto_recalibration.enabled);

    EXPECT_FALSE(ReadCameraConfigFile(dir / "none.config", camera, nullptr, false, &error));
    EXPECT_EQ(error, "open failed");
}

TEST(CameraConfigRead, FailureKeepsWhatWasAlreadyRead) {
    TempDir dir;
    const std::string path = dir / "c.config";
    Put(path, R"({"camera":{"name":"A","fps":12,"gain_auto":"yes","gain":5}})");
    CameraConfig camera;
    EXPECT_FALSE(ReadCameraConfigFile(path, camera, nullptr, false));
    EXPECT_EQ(camera.name, "A");
    EXPECT_EQ(camera.fps, 12);
    EXPECT_EQ(camera.gain, 0);
}

struct PathCase {
    std::string folder;
    std::string path;
    std::string relative;
};

TEST(ConfigPaths, InsideFolderBecomesRelativeWithBackslashes) {
    const PathCase cases[] = {
        {"/vt/configs", "/vt/configs/masks/east.png", "masks\\east.png"},
        {"/vt/configs/", "/vt/configs/east.png", "east.png"},
        {"/vt/configs", "/vt/configs/./a/../masks/e.png", "masks\\e.png"},
        {"/vt/configs", "/vt/configs2/e.png", "/vt/configs2/e.png"},
        {"/vt/configs", "/other/e.png", "/other/e.png"},
        {"/vt/configs", "masks/e.png", "masks/e.png"},
        {"", "/vt/configs/e.png", "/vt/configs/e.png"},
        {"/vt/configs", "", ""},
    };
    for (const PathCase& test : cases) {
        EXPECT_EQ(MakeConfigRelativePath(test.folder, test.path), test.relative) << test.folder << " " << test.path;
    }
}

TEST(ConfigPaths, ResolveAcceptsEitherSeparator) {
    const PathCase cases[] = {
        {"/vt/configs", "masks\\east.png", "/vt/configs/masks/east.png"},
        {"/vt/configs", "masks/east.png", "/vt/configs/masks/east.png"},
        {"/vt/configs", "..\\shared\\m.png", "/vt/shared/m.png"},
        {"/vt/configs", "/abs/./x/../m.png", "/abs/m.png"},
        {"/vt/configs", "", ""},
    };
    for (const PathCase& test : cases) {
        EXPECT_EQ(ResolveConfigRelativePath(test.folder, test.path), test.relative) << test.path;
    }
}

// Points the base folder at a temporary one for a test.
class ConfigFolder : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = BaseFolder;
        BaseFolder = dir_.path() + "/vt";
    }
    void TearDown() override { BaseFolder = saved_; }
    TempDir dir_;
    std::string saved_;
};

TEST_F(ConfigFolder, FolderAndFileNames) {
    EXPECT_EQ(CameraConfigDir(), dir_.path() + "/vt/configs");
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/vt/configs"));
    EXPECT_EQ(CameraConfigFilePath("Roof/East"), dir_.path() + "/vt/configs/Roof_East.config");
    EXPECT_EQ(CameraConfigFilePath(""), dir_.path() + "/vt/configs/camera.config");
}

TEST_F(ConfigFolder, LoadReadsOnlyConfigFilesAndLogsBadOnes) {
    const std::string folder = CameraConfigDir();
    Put(folder + "/east.config", R"({"camera":{"name":"East","device":"/dev/video0"}})");
    Put(folder + "/noname.config", "{}");
    Put(folder + "/upper.CONFIG", R"({"camera":{"name":"Upper"}})");
    Put(folder + "/old.config.bak", R"({"camera":{"name":"Old"}})");
    Put(folder + "/broken.config", R"({"camera":{"fps":"x"}})");
    fs::create_directory(folder + "/dir.config");
    LogCapture log;
    std::unordered_map<std::string, std::string> paths{{"stale", "x"}};
    std::vector<CameraConfig> cameras = LoadCameraConfigFiles(paths);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].name, "East");
    EXPECT_EQ(paths, (std::unordered_map<std::string, std::string>{{"East", folder + "/east.config"}}));
    EXPECT_THAT(log.With("warning|Load camera config failed " + folder + "/broken.config: "),
                ::testing::ElementsAre(HasSubstr("type must be number, but is string")));
    // A nameless camera would be imported again at every start.
    EXPECT_THAT(log.With("warning|Load camera config failed " + folder + "/noname.config: "),
                ::testing::ElementsAre(HasSubstr("camera has no name")));
}

// Only a camera with a name of bounded length and a device can be imported.
TEST(CameraIdentity, NeedsANameOfBoundedLengthAndADevice) {
    struct Case {
        std::string name, device;
        const char* error;
    };
    const Case cases[] = {
        {"East", "rtsp://cam/east", ""},
        {"", "rtsp://cam/east", "camera has no name"},
        {"East", "", "camera has no device"},
        {std::string(100, 'n'), "/dev/video0", ""},
        {std::string(101, 'n'), "/dev/video0", "camera name longer than 100 bytes"},
    };
    for (const Case& k : cases) {
        CameraConfig camera;
        camera.name = k.name;
        camera.device = k.device;
        std::string error;
        EXPECT_EQ(CameraIdentityUsable(camera, &error), std::string(k.error).empty()) << k.error;
        EXPECT_EQ(error, k.error);
    }
}

TEST_F(ConfigFolder, LoadOfMissingOrBrokenFolder) {
    std::unordered_map<std::string, std::string> paths;
    fs::create_directories(dir_.path() + "/vt");
    Put(dir_.path() + "/vt/configs", "a file, not a folder");
    EXPECT_TRUE(LoadCameraConfigFiles(paths).empty());
    fs::remove(dir_.path() + "/vt/configs");
    fs::create_directories(dir_.path() + "/vt/configs");
    fs::permissions(dir_.path() + "/vt/configs", fs::perms::none);
    if (access((dir_.path() + "/vt/configs").c_str(), R_OK) != 0) {
        EXPECT_THROW(LoadCameraConfigFiles(paths), fs::filesystem_error);
    }
    fs::permissions(dir_.path() + "/vt/configs", fs::perms::owner_all);
}

}  // namespace
