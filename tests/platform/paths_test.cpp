/*
 * Checks how the base folder is derived from the environment, how a variable is read, and how the
 * running program finds its own path. The environment tests change real process variables through
 * ScopedEnv.
 */
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "tests/support/scoped_env.h"

namespace {

TEST(PlatformPaths, BaseFolderFollowsEnvironment) {
    struct Case {
        // nullopt leaves the variable unset, which differs from setting it to an empty string.
        std::optional<std::string> userprofile, home;
        std::string expected;
    };
    const Case cases[] = {
        {"/srv/station", "/home/obs", "/srv/station/vt"},  // USERPROFILE wins
        {std::nullopt, "/home/obs", "/home/obs/vt"},
        {"", "/home/obs", "/home/obs/vt"},             // empty counts as unset
        {"/home/obs/", std::nullopt, "/home/obs/vt"},  // no doubled separator
        {std::nullopt, "", "vt"},
        {std::nullopt, std::nullopt, "vt"},
        {"/with space/é", std::nullopt, "/with space/é/vt"},
    };
    for (const Case& k : cases) {
        // Made anew for each case, so that no case depends on the variables set by the one before.
        ScopedEnv env;
        env.Set("USERPROFILE", k.userprofile);
        env.Set("HOME", k.home);
        EXPECT_EQ(platform::BaseFolderFromEnvironment(), k.expected)
            << "USERPROFILE=" << k.userprofile.value_or("<unset>") << " HOME=" << k.home.value_or("<unset>");
    }
}

TEST(PlatformPaths, GetEnvTellsUnsetFromEmpty) {
    ScopedEnv env;
    env.Set("VT_TEST_UNSET", std::nullopt);
    env.Set("VT_TEST_EMPTY", "");
    env.Set("VT_TEST_VALUE", "a=b c");
    EXPECT_EQ(platform::GetEnv("VT_TEST_UNSET"), std::nullopt);
    EXPECT_EQ(platform::GetEnv("VT_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(platform::GetEnv("VT_TEST_VALUE"), std::optional<std::string>("a=b c"));
    // A null name counts as unset and must not reach the C library.
    EXPECT_EQ(platform::GetEnv(nullptr), std::nullopt);
}

TEST(PlatformPaths, ExecutableAndItsFolder) {
    const std::string exe = platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::path(exe).is_absolute());
    EXPECT_TRUE(std::filesystem::is_regular_file(exe));
    // Ties the test to a binary of this name; renaming the test program means changing this line.
    EXPECT_EQ(std::filesystem::path(exe).filename(), "platform_tests");
    const std::string dir = platform::ExecutableDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    EXPECT_EQ(std::filesystem::path(exe).parent_path().string(), dir);
}

}  // namespace
