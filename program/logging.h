#pragma once
// The program's logger "vt": console and a rotating "vt_log.txt".
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

// Sets every logger registered so far, and the default level, to trace.
// Before the "vt" logger exists, messages go to the library's console logger.
void SetAllLogLevelsToTrace();

// Makes the logger "vt" over a colour console sink and a rotating file sink
// `<base_folder>/vt_log.txt` (10 MiB, 10 files, no rotation at opening),
// level info, and makes it the default logger.
std::shared_ptr<spdlog::logger> CreateAppLogger(const std::string& base_folder);

// Switches the "vt" logger between trace and info.
void SetTraceLogging(bool on);

// Flushes and drops every logger; the last step of shut-down.
void ShutdownLogging();
