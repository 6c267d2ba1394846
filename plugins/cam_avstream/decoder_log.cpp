/*
 * Replaces libav's log callback with one that formats a message, drops those above the current log
 * level and limits how often a line reaches the host. Messages inside the window are only counted,
 * and the next line printed carries that count: of 25 messages in a window the first is printed,
 * and the 24 others are reported with the first message after it.
 */
#include "plugins/cam_avstream/decoder_log.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "plugins/common/plugin_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// At most one line per window; the first message of a quiet spell at once.
constexpr auto kWindow = std::chrono::seconds(10);

std::mutex log_mutex;  // guards the three below
std::chrono::steady_clock::time_point last_line{};
bool logged_once = false;
uint64_t held_back = 0;

void LibavLogLine(void* object, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char text[400];
    int prefix = 1;
    va_list copy;
    // Formatting uses up the argument list, so it works on a copy and leaves the caller's list
    // intact.
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, text, sizeof text, &prefix);
    va_end(copy);
    size_t n = std::strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r')) text[--n] = '\0';
    // Blank messages leave before the limiter, so they neither open a window nor add to the count.
    if (n == 0) return;
    uint64_t before = 0;
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        const auto now = std::chrono::steady_clock::now();
        // The zero time of last_line can lie less than a window back on a steady clock that starts
        // at boot, so logged_once lets the first message through.
        if (logged_once && now - last_line < kWindow) {
            ++held_back;
            return;
        }
        before = held_back;
        held_back = 0;
        last_line = now;
        logged_once = true;
    }
    const int host_level = level <= AV_LOG_ERROR ? 4 : 3;
    if (before > 0)
        PluginLogPrint(host_level, "[cam_avstream] libav: %s (%llu more messages in the last %llds)", text,
                       static_cast<unsigned long long>(before), static_cast<long long>(kWindow.count()));
    else
        PluginLogPrint(host_level, "[cam_avstream] libav: %s", text);
}

// The callback lives in this library: it is taken back when the library is unloaded.
struct RestoreDefaultLog {
    ~RestoreDefaultLog() {
        if (installed) av_log_set_callback(av_log_default_callback);
    }
    bool installed = false;
} restore;

std::once_flag install_once;

}  // namespace

void RouteLibavLog() {
    std::call_once(install_once, [] {
        av_log_set_callback(LibavLogLine);
        restore.installed = true;
    });
}
