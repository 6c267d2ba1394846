/*
 * Checks how a camera's name becomes a single path element, and how the output folder built from
 * that name is tried out by a test write. The name cases are a table of inputs and expected
 * results that needs no set-up. The folder cases run in a fixture that points the global data path
 * at a temporary folder and restores it afterwards.
 */
#include "app/camera_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

TEST(SanitizeCameraName, MakesOneSafeFileNameElement) {
    // Bad bytes are replaced one for one, so the three bytes e0 80 80 give three underscores. A
    // device name counts even before an extension, as in Com7.cfg.
    const std::pair<std::string, std::string> cases[] = {
        {"Roof/East", "Roof_East"},
        {"a:b?", "a_b_"},
        {"x\"*<>|\\y", "x______y"},
        {std::string("t\x01\x1f", 3), "t__"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"con", "_con"},
        {"Com7.cfg", "_Com7.cfg"},
        {"lpt9", "_lpt9"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"East. . .", "East"},
        {"...", "camera"},
        {"", "camera"},
        {" . lead", " . lead"},
        {"\x7f", "\x7f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},            // é kept
        {"caf\xe9", "caf_"},                       // lone byte
        {"\xe2\x82\xac", "\xe2\x82\xac"},          // €
        {"\xe0\x80\x80", "___"},                   // overlong
        {"\xed\xa0\x80", "___"},                   // surrogate
        {"\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},  // 📷
        {"\xf4\x90\x80\x80", "____"},              // beyond U+10FFFF
        {"\xc3", "_"},                             // cut short
        {"a\xc3"
         "b",
         "a_b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(SanitizeCameraName(input), expected) << input;
}

class DataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = TheAppConfig.data;
        TheAppConfig.data = dir_.path() + "/data/";
    }
    void TearDown() override { TheAppConfig.data = saved_; }
    TempDir dir_;
    std::string saved_;
};

TEST_F(DataFolder, OutputFolderIsDataJoinedWithSanitisedName) {
    CameraConfig c;
    c.name = "a/b";
    c.outDir = "/somewhere/else";
    // The data path already ends in a slash, which must not be doubled, and the camera's own
    // outDir has no say.
    EXPECT_EQ(DefaultCameraOutputDir(c), dir_.path() + "/data/a_b");
}

TEST_F(DataFolder, TestWriteCreatesTheFolderAndLeavesNoFile) {
    CameraConfig c;
    c.name = "East";
    std::string message;
    ASSERT_TRUE(TestOutputFolder(c, message));
    EXPECT_EQ(message, "ok");
    EXPECT_TRUE(fs::is_directory(dir_.path() + "/data/East"));
    EXPECT_FALSE(fs::exists(dir_.path() + "/data/East/.write_test"));
}

// Things in the way stand in for permissions, which do not stop root.
TEST_F(DataFolder, TestWriteReportsWhatFailed) {
    CameraConfig c;
    std::string message;
    std::ofstream(dir_.path() + "/data") << "a file where the data folder should be";
    c.name = "New";
    EXPECT_FALSE(TestOutputFolder(c, message));
    EXPECT_EQ(message, "mkdir failed");

    fs::remove(dir_.path() + "/data");
    // A directory that has the test file's name lets the folder step pass and makes opening the
    // file fail.
    fs::create_directories(dir_.path() + "/data/Old/.write_test");
    c.name = "Old";
    EXPECT_FALSE(TestOutputFolder(c, message));
    EXPECT_EQ(message, "open failed");
}

}  // namespace
