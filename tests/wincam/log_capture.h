/*
 * A test constructs one, runs code that logs, then reads the messages back. Destruction clears the
 * hook rather than restoring an earlier one. The mutex guards the lines because messages may
 * arrive from other threads.
 */
#pragma once
// Collects the lines the camera code logs through the plug-in log hook.
#include <mutex>
#include <string>
#include <vector>

#include "plugins/common/plugin_log.h"

class LogCapture {
public:
    LogCapture() { PluginSetLogHook(&LogCapture::Hook, this); }
    ~LogCapture() { PluginSetLogHook(nullptr, nullptr); }

    // Returns a copy made under the lock, so callers can iterate while logging continues.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(lines_mutex_);
        return lines_;
    }
    bool Has(const std::string& line) {
        for (const std::string& l : Lines()) {
            if (l == line) return true;
        }
        return false;
    }

private:
    static void Hook(void* user, int, const char* message) {
        auto* self = static_cast<LogCapture*>(user);
        std::lock_guard<std::mutex> lock(self->lines_mutex_);
        self->lines_.push_back(message);
    }
    std::mutex lines_mutex_;
    std::vector<std::string> lines_;
};
