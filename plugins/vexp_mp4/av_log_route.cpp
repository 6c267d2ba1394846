#include "plugins/vexp_mp4/av_log_route.h"

#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

#include "plugins/common/plugin_log.h"

namespace {

void LibavLogLine(void* avcl, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[512];
    int print_prefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &print_prefix);
    size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
    if (length > 0) PluginLogPrint(PLUGIN_LOG_DEBUG, "[libav] %s", line);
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
