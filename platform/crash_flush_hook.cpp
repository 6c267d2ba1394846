/*
 * Keeps one process-wide hook in an atomic pointer, so setting and running it take no lock.
 */
#include <atomic>

#include "platform/crash_handler.h"

namespace platform {

namespace {

std::atomic<CrashFlushHook> flush_hook{nullptr};

}  // namespace

void SetCrashFlushHook(CrashFlushHook hook) {
    flush_hook.store(hook);
}

void RunCrashFlushHook() {
    if (CrashFlushHook hook = flush_hook.load()) hook();
}

}  // namespace platform
