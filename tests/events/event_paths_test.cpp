#include "events/event_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "records/app_config.h"
#include "events/camera_name.h"
#include "tests/events/utc_zone.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

constexpr double kAugust = 1723496587.8;   // 2024-08-12 21:03:07.8 UTC
constexpr double kNewYear = 1735689600.4;  // 2025-01-01 00:00:00.4 UTC

class FakeOutputs : public CameraOutputSource {
public:
    std::optional<EventCameraOutput> Find(int32_t id) const override {
        auto it = entries.find(id);
        if (it == entries.end()) return std::nullopt;
        return it->second;
    }
    std::map<int32_t, EventCameraOutput> entries;
};

TEST(CameraNameTest, SanitizeTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"Roof/East", "Roof_East"},
        {"a:b?", "a_b_"},
        {"con", "_con"},
        {"Com7.cfg", "_Com7.cfg"},
        {"COM0", "COM0"},
        {"East . . .", "East"},
        {"...", "camera"},
        {"", "camera"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xE9t", "_t"},
        {"tab\there", "tab_here"},
        {"\xED\xA0\x80", "___"},  // surrogate: not well formed
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(SanitizeCameraName(in), out) << in;
}

// A name of 300 characters made every event file name too long; a 50 MB one
// made every path 50 MB. The component is cut between UTF-8 sequences.
TEST(CameraNameTest, LongNamesAreCutToTheBound) {
    EXPECT_EQ(SanitizeCameraName(std::string(300, 'x')), std::string(kMaxCameraNameBytes, 'x'));
    EXPECT_EQ(SanitizeCameraName(std::string(50u << 20, 'y')).size(), kMaxCameraNameBytes);
    // 99 bytes, then a two-byte letter that would end at byte 101.
    const std::string accented = std::string(99, 'a') + "\xC3\xA9" + "bbb";
    EXPECT_EQ(SanitizeCameraName(accented), std::string(99, 'a'));
    EXPECT_EQ(SanitizeCameraName(std::string(kMaxCameraNameBytes, 'z')), std::string(kMaxCameraNameBytes, 'z'));
}

TEST(EventPathsTest, FolderLayoutTable) {
    UseUtcLocalTime();
    struct Case {
        const char* layout;
        const char* format;
        double t;
        const char* folder;
    };
    const Case cases[] = {
        {"flat", "x", kAugust, "R"},
        {"yyyymmdd_tree", "", kAugust, "R/2024/202408/20240812"},
        {"yyyymmdd_tree", "", kNewYear, "R/2025/202501/20250101"},
        {"custom", "YYYY/YYYYMM/YYYYMMDD", kAugust, "R/2024/202408/20240812"},
        {"custom", "night_YYYYMMDD/YYYY-MM", kNewYear, "R/night_20250101/2025-MM"},
        {"custom", "YYYY-MM-DD", kAugust, "R/2024-MM-DD"},
        {"custom", "YYYYMMDDYYYY", kAugust, "R/202408122024"},
        {"custom", "YYYYY", kAugust, "R/2024Y"},
        {"custom", "", kNewYear, "R/20250101"},
        {"yyyymmdd", "", kAugust, "R/20240812"},
        {"Flat", "", kNewYear, "R/20250101"},
        {"YYYYMMDD_TREE", "", kAugust, "R/20240812"},
        {"", "", kAugust, "R/20240812"},
        // A format may not leave the camera's root.
        {"custom", "../YYYY", kAugust, "R/20240812"},
        {"custom", "a/../../YYYY", kAugust, "R/20240812"},
        {"custom", "/tmp/YYYY", kAugust, "R/20240812"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ApplyFolderLayout("R", c.layout, c.format, static_cast<int64_t>(c.t)), c.folder)
            << c.layout << " " << c.format;
    }
    // Truncation, not rounding, decides the date.
    EXPECT_EQ(ApplyFolderLayout("R", "yyyymmdd", "", 1735689599), "R/20241231");
}

TEST(EventPathsTest, ReplaceAllOccurrencesResumesAfterTheReplacement) {
    EXPECT_EQ(ReplaceAllOccurrences("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(ReplaceAllOccurrences("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceAllOccurrences("YYYYYYYY", "YYYY", "2024"), "20242024");
}

TEST(EventPathsTest, RootTagAndBaseName) {
    UseUtcLocalTime();
    TempDir dir;
    AppConfig config;
    config.data = dir.path();
    FakeOutputs outputs;
    outputs.entries[3] = {"events", "East/Cam", ""};
    outputs.entries[4] = {dir / "abs", "", ""};
    outputs.entries[5] = {"", "East/Cam", ""};

    struct Case {
        int32_t camid;
        std::string root, tag, file_tag;
    };
    const Case cases[] = {
        {7, dir / "cam7", "cam7", "cam7"},
        {-1, dir / "cam-1", "cam-1", "cam-1"},
        {3, dir / "events", "East/Cam", "East_Cam"},
        {4, dir / "abs", "cam4", "cam4"},
        {5, dir / "East_Cam", "East/Cam", "East_Cam"},
    };
    for (const Case& c : cases) {
        Meteor meteor;
        meteor.camid = c.camid;
        meteor.eventTime = kAugust;
        const MeteorOutputPaths paths = BuildEventOutputPaths(meteor, config, kAugust, &outputs);
        EXPECT_EQ(paths.root, c.root);
        EXPECT_EQ(paths.camera_tag, c.tag);
        EXPECT_EQ(paths.file_tag, c.file_tag);
        EXPECT_EQ(paths.folder, c.root + "/20240812");
        EXPECT_TRUE(fs::is_directory(paths.folder));
        EXPECT_EQ(MeteorBaseName(meteor, paths, 1523), paths.folder + "/20240812_210307_" + c.file_tag + "_1523");
    }
}

// A regular file where the folder should be: the event cannot be stored.
TEST(EventPathsTest, FileInPlaceOfTheFolderGivesNoFolder) {
    UseUtcLocalTime();
    TempDir dir;
    AppConfig config;
    config.data = dir.path();
    fs::create_directories(dir / "cam1");
    std::ofstream(dir / "cam1/20240812") << "x";
    Meteor meteor;
    meteor.camid = 1;
    EXPECT_TRUE(BuildEventOutputPaths(meteor, config, kAugust, nullptr).folder.empty());
}

// One copy per camera and folder in a run, with the stream password hidden.
TEST(EventPathsTest, ConfigCopyOncePerFolderWithoutPassword) {
    UseUtcLocalTime();
    ResetCameraConfigCopies();
    TempDir dir;
    AppConfig config;
    config.data = dir.path();
    const std::string source = dir / "Roof.config";
    std::ofstream(source) << R"({"device": "rtsp://admin:s3cret@10.0.0.5/stream"})";
    FakeOutputs outputs;
    outputs.entries[2] = {"", "Roof", source};
    Meteor meteor;
    meteor.camid = 2;

    const MeteorOutputPaths first = BuildEventOutputPaths(meteor, config, kAugust, &outputs);
    const fs::path copy = fs::path(first.folder) / "Roof.config";
    EXPECT_EQ(ReadFile(copy), R"({"device": "rtsp://admin:***@10.0.0.5/stream"})");
    std::ofstream(copy) << "changed";
    BuildEventOutputPaths(meteor, config, kAugust + 60, &outputs);  // same folder: no second copy
    EXPECT_EQ(ReadFile(copy), "changed");
    const MeteorOutputPaths next = BuildEventOutputPaths(meteor, config, kAugust + 86400, &outputs);
    EXPECT_NE(next.folder, first.folder);
    EXPECT_TRUE(fs::exists(fs::path(next.folder) / "Roof.config"));
}

// However the URL is spelled in the file, the copy never holds the password.
TEST(EventPathsTest, ConfigCopyHidesEscapedPasswords) {
    UseUtcLocalTime();
    const std::string cases[] = {
        R"({"camera":{"device":"http:\/\/user:secret@10.0.0.5\/live"}})",
        R"({"camera":{"device":"http://user:secret\u004010.0.0.5/live"}})",
        R"({"camera":{"camera_plugin_options":"{\"url\":\"rtsp:\\/\\/user:secret@cam\\/x\"}"}})",
    };
    int camid = 30;
    for (const std::string& text : cases) {
        ResetCameraConfigCopies();
        TempDir dir;
        AppConfig config;
        config.data = dir.path();
        const std::string source = dir / "Roof.config";
        std::ofstream(source) << text;
        FakeOutputs outputs;
        outputs.entries[camid] = {"", "Roof", source};
        Meteor meteor;
        meteor.camid = camid++;
        const MeteorOutputPaths paths = BuildEventOutputPaths(meteor, config, kAugust, &outputs);
        const std::string copy = ReadFile(fs::path(paths.folder) / "Roof.config");
        EXPECT_EQ(copy.find("secret"), std::string::npos) << text << "\n" << copy;
        EXPECT_NE(copy.find("user:***@"), std::string::npos) << copy;
    }
}

}  // namespace
