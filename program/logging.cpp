#include "program/logging.h"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/crash_handler.h"

constexpr size_t kLogFileBytes = 10 * 1024 * 1024;
constexpr size_t kLogFiles = 10;
constexpr std::chrono::seconds kFlushInterval{2};

namespace {

// The rotating file with a flush that never waits: the crash handler uses
// it, and the thread that crashed may hold the sink's lock. (The library's
// rotating sink cannot be derived from, so it is held inside.)
class LogFileSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogFileSink(const std::string& path, size_t max_bytes, size_t max_files)
        : file_(std::make_unique<spdlog::sinks::rotating_file_sink_st>(path, max_bytes, max_files, false)) {}
    void FlushIfFree() {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (lock.owns_lock()) file_->flush();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { file_->log(msg); }
    void flush_() override { file_->flush(); }
    void set_pattern_(const std::string& pattern) override { file_->set_pattern(pattern); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        file_->set_formatter(std::move(formatter));
    }

private:
    std::unique_ptr<spdlog::sinks::rotating_file_sink_st> file_;
};

// The file sink of the current "vt" logger; the logger keeps it alive until
// ShutdownLogging clears this first.
std::atomic<LogFileSink*> crash_sink{nullptr};

void FlushLogBeforeDump() {
    if (LogFileSink* sink = crash_sink.load()) sink->FlushIfFree();
}

}  // namespace

void SetAllLogLevelsToTrace() {
    spdlog::set_level(spdlog::level::trace);
}

std::shared_ptr<spdlog::logger> CreateAppLogger(const std::string& base_folder) {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    auto file = std::make_shared<LogFileSink>(base_folder + "/vt_log.txt", kLogFileBytes, kLogFiles);
    auto logger = std::make_shared<spdlog::logger>("vt", spdlog::sinks_init_list{console, file});
    logger->set_level(spdlog::level::info);
    // An unattended station is read from its log file: warnings reach the disk
    // at once, everything else within the flush interval.
    logger->flush_on(spdlog::level::warn);
    // Pointed at the new sink before the old logger (and its sink) can go.
    crash_sink.store(file.get());
    spdlog::drop("vt");
    spdlog::set_default_logger(logger);
    spdlog::flush_every(kFlushInterval);
    platform::SetCrashFlushHook(FlushLogBeforeDump);
    return logger;
}

void SetTraceLogging(bool on) {
    if (auto logger = spdlog::get("vt")) logger->set_level(on ? spdlog::level::trace : spdlog::level::info);
}

void ShutdownLogging() {
    platform::SetCrashFlushHook(nullptr);
    crash_sink.store(nullptr);
    spdlog::shutdown();
}
