/*
 * Tests that LogException keeps the text it logs in LastDatabaseError, word for word, and that
 * parallel calls leave one whole message behind. Each test installs its own default logger, since
 * that is where the logged line goes.
 */
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/database_access.h"
#include "app/log_exception.h"

namespace {

TEST(LogException, RecordsAndLogsOutsideTextVerbatim) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // Level and message only, so the expected line needs no time or logger name.
    sink->set_pattern("%l|%v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    spdlog::set_default_logger(logger);

    // Outside text with braces must not be taken as a format string.
    LogException("GetMeteors", std::runtime_error("no such column: {} {:>9999}"));
    EXPECT_EQ(LastDatabaseError, "GetMeteors: no such column: {} {:>9999}");
    EXPECT_EQ(out.str(), "error|GetMeteors: no such column: {} {:>9999}\n");
}

TEST(LogException, SerialisesOnTheDatabaseMutex) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet"));
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([i] {
            for (int k = 0; k < 200; ++k)
                LogException("UpdateCamera", std::runtime_error("thread " + std::to_string(i)));
        });
    }
    for (auto& t : threads) t.join();
    std::lock_guard<std::mutex> lock(DataBaseMutex);
    // Which thread wrote last is open, so only the start is compared: rfind with position 0 can
    // match nowhere else.
    EXPECT_EQ(LastDatabaseError.rfind("UpdateCamera: thread ", 0), 0u) << LastDatabaseError;
}

}  // namespace
