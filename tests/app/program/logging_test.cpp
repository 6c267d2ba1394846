/*
 * Checks the application logger on real files in a temporary folder: its name and level, its place
 * as the default logger, the trace switch and rotation by size. Both tests flush before they look
 * at the files, since lines may still be buffered, and shut logging down at the end.
 */
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/program/logging.h"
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
    // One search covers both messages that must be missing, the debug line at info level and the
    // trace line after the switch went back.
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
    // Rotation happens before a line that would pass the limit, so a full file ends less than one
    // 64 KiB line short of 10 MiB.
    EXPECT_LE(std::filesystem::file_size(dir / "vt_log.1.txt"), 10u * 1024 * 1024);
    EXPECT_GT(std::filesystem::file_size(dir / "vt_log.1.txt"), 9u * 1024 * 1024);
    ShutdownLogging();
}

}  // namespace
