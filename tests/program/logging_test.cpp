#include <spdlog/spdlog.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "program/logging.h"
#include "platform/crash_handler.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Logging, AppLoggerWritesTheBaseFolderLogAtInfo) {
    TempDir dir;
    SetAllLogLevelsToTrace();
    auto logger = CreateAppLogger(dir.path());
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "vt");
    EXPECT_EQ(spdlog::default_logger(), logger);
    EXPECT_EQ(spdlog::get("vt"), logger);
    EXPECT_EQ(logger->level(), spdlog::level::info);  // not the trace set before it existed
    ASSERT_EQ(logger->sinks().size(), 2u);

    spdlog::info("camera={} {}", "roof", "started");
    spdlog::debug("hidden at info");
    SetTraceLogging(true);
    spdlog::trace("visible at trace");
    SetTraceLogging(false);
    spdlog::trace("hidden again");
    logger->flush();

    const std::string text = ReadFile(dir / "vt_log.txt");
    EXPECT_NE(text.find("[vt] [info] camera=roof started"), std::string::npos) << text;
    EXPECT_NE(text.find("visible at trace"), std::string::npos) << text;
    EXPECT_EQ(text.find("hidden"), std::string::npos) << text;
    ShutdownLogging();
}

TEST(Logging, LogFileRotatesAtTenMebibytesKeepingTenFiles) {
    TempDir dir;
    auto logger = CreateAppLogger(dir.path());
    const std::string line(64 * 1024, 'x');
    // About 11 MiB: one rotation.
    for (int i = 0; i < 176; ++i) logger->info(line);
    logger->flush();
    EXPECT_TRUE(std::filesystem::exists(dir / "vt_log.1.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "vt_log.2.txt"));
    EXPECT_LE(std::filesystem::file_size(dir / "vt_log.1.txt"), 10u * 1024 * 1024);
    EXPECT_GT(std::filesystem::file_size(dir / "vt_log.1.txt"), 9u * 1024 * 1024);
    ShutdownLogging();
}

// Polls the file until it holds `text` or `limit` has passed.
bool AppearsWithin(const std::string& path, const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (ReadFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The log file is what an unattended station is judged by: it must not wait
// for a clean exit.
TEST(Logging, WarningsReachTheFileAtOnceAndInfoWithinTwoSeconds) {
    TempDir dir;
    CreateAppLogger(dir.path());
    spdlog::warn("mask missing");
    EXPECT_NE(ReadFile(dir / "vt_log.txt").find("mask missing"), std::string::npos);
    spdlog::info("camera started");
    EXPECT_TRUE(AppearsWithin(dir / "vt_log.txt", "camera started", std::chrono::milliseconds(2500)));
    ShutdownLogging();
}

TEST(Logging, CrashFlushHookWritesBufferedLinesAndIsRemovedAtShutdown) {
    TempDir dir;
    CreateAppLogger(dir.path());
    spdlog::info("last words");
    platform::RunCrashFlushHook();
    EXPECT_NE(ReadFile(dir / "vt_log.txt").find("last words"), std::string::npos);
    ShutdownLogging();
    platform::RunCrashFlushHook();  // the sink is gone: nothing to do, no crash
}

// A real crash: the dump is written and the lines logged just before it are on
// disk. The child is a fresh run of this program (no inherited logger threads)
// that finds the parent's folder in the environment.
TEST(Logging, CrashLeavesDumpAndLastLogLines) {
    TempDir fresh;
    const char* inherited = std::getenv("VT_CRASH_TEST_DIR");
    const std::string folder = inherited ? inherited : fresh.path();
    setenv("VT_CRASH_TEST_DIR", folder.c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            platform::InstallCrashHandler(folder);
            CreateAppLogger(folder);
            spdlog::info("about to crash");
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    unsetenv("VT_CRASH_TEST_DIR");
    const std::string log = folder + "/vt_log.txt";
    EXPECT_NE(ReadFile(log).find("about to crash"), std::string::npos);
    bool dump = false;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".dmp")
            dump = ReadFile(entry.path().string()).find("SIGSEGV") != std::string::npos;
    }
    EXPECT_TRUE(dump);
}

}  // namespace
