/*
 * Sets up the "vt" logger, which writes to the console and to a rotating file, and lets its level
 * be switched while the program runs.
 */
#include "app/program/logging.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

constexpr size_t kLogFileBytes = 10 * 1024 * 1024;
constexpr size_t kLogFiles = 10;

void SetAllLogLevelsToTrace() {
    spdlog::set_level(spdlog::level::trace);
}

std::shared_ptr<spdlog::logger> CreateAppLogger(const std::string& base_folder) {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    // The last argument turns off rotation at opening, so a new run continues the existing file
    // until it reaches 10 MiB.
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(base_folder + "/vt_log.txt", kLogFileBytes,
                                                                       kLogFiles, false);
    auto logger = std::make_shared<spdlog::logger>("vt", spdlog::sinks_init_list{console, file});
    logger->set_level(spdlog::level::info);
    // An earlier logger of this name is removed first; set_default_logger then registers the new
    // one, where SetTraceLogging finds it.
    spdlog::drop("vt");
    spdlog::set_default_logger(logger);
    return logger;
}

void SetTraceLogging(bool on) {
    if (auto logger = spdlog::get("vt")) logger->set_level(on ? spdlog::level::trace : spdlog::level::info);
}

void ShutdownLogging() {
    spdlog::shutdown();
}
