#include "plugins/libav_common/av_log_route.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "plugins/common/plugin_log.h"

namespace {

// At most one error line per window; the first of a quiet spell at once.
constexpr auto kWindow = std::chrono::seconds(10);

std::mutex error_mutex;  // guards the three below
std::chrono::steady_clock::time_point last_error{};
bool error_logged = false;
uint64_t errors_held_back = 0;

void LibavLogLine(void* avcl, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[512];
    int print_prefix = 1;
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, format, copy, line, sizeof line, &print_prefix);
    va_end(copy);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length == 0) return;
    if (level > AV_LOG_ERROR) {
        PluginLogPrint(PLUGIN_LOG_DEBUG, "[libav] %s", line);
        return;
    }
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(error_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (error_logged && now - last_error < kWindow) {
            ++errors_held_back;
            return;
        }
        before = errors_held_back;
        errors_held_back = 0;
        last_error = now;
        error_logged = true;
    }
    if (before > 0)
        PluginLogPrint(PLUGIN_LOG_INFO, "[libav] %s (%llu more messages in the last %llds)", line,
                       static_cast<unsigned long long>(before), static_cast<long long>(kWindow.count()));
    else
        PluginLogPrint(PLUGIN_LOG_INFO, "[libav] %s", line);
}

// libav keeps the callback after this library is unloaded (tests load and
// unload plug-ins): it must not point into unmapped code then.
__attribute__((destructor)) void RestoreLibavLog() {
    av_log_set_callback(av_log_default_callback);
}

}  // namespace

void RouteLibavLog() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(LibavLogLine);
}
