/*
 * Keeps the host's callback in two atomics and hands it lines formatted on the caller's stack.
 */
#include "plugins/common/plugin_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
// Installed once before any context exists; read from capture threads without a lock.
std::atomic<PluginLogFn> log_callback{nullptr};
std::atomic<void*> log_user{nullptr};
}  // namespace

void PluginSetLogHook(PluginLogFn callback, void* user) {
    // The user pointer goes first: the release store of the callback pairs with the acquire load
    // in PluginLogPrint, so a thread that sees the callback also sees this pointer.
    log_user.store(user, std::memory_order_relaxed);
    log_callback.store(callback, std::memory_order_release);
}

void PluginLogPrint(int level, const char* format, ...) {
    PluginLogFn callback = log_callback.load(std::memory_order_acquire);
    if (!callback || !format) return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (written < 0) return;
    callback(log_user.load(std::memory_order_relaxed), level, buffer);
}
