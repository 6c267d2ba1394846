#pragma once
// Logging from a plug-in through the callback the host installs with set_log.
#include "plugins/api/plugin_api.h"

// Stores the host's callback and user pointer (a null callback turns logging off).
void PluginSetLogHook(PluginLogFn callback, void* user);

#if defined(__MINGW32__)
#define PLUGIN_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define PLUGIN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

// printf-style line of at most 511 characters; levels 2 info, 3 warning, 4 error.
// Without a callback nothing is formatted.
void PluginLogPrint(int level, const char* format, ...) PLUGIN_PRINTF_FORMAT(2, 3);
