#pragma once
// Writes a dump file when the process crashes.
#include <ctime>
#include <string>

namespace platform {

// Installs the process's crash handler; dumps go beside the executable.
// POSIX: sigaction for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, writing
// the signal, the time and a backtrace, then the default action runs.
// Windows: the unhandled-exception filter writing a minidump. No system code
// is patched on either platform.
void InstallCrashHandler();

// The same, with dumps written into `dump_folder`.
void InstallCrashHandler(const std::string& dump_folder);

// A function the crash handler calls before it writes the dump (the program
// flushes its log file there, so the last lines before a crash are kept).
// It runs inside the crash handler: it must not wait for a lock. Null removes it.
using CrashFlushHook = void (*)();
void SetCrashFlushHook(CrashFlushHook hook);

// Calls the hook set last, if any.
void RunCrashFlushHook();

// The dump file name for a local time: "YYYYMMDD-hhmmss.dmp", and for
// counter n > 0 "YYYYMMDD-hhmmss-n.dmp", so that two crashes in one second
// never overwrite each other. Writes at most `size` bytes including the
// terminating NUL and allocates nothing (it runs inside a signal handler).
void FormatCrashDumpName(const std::tm& local_time, int counter, char* out, size_t size);

}  // namespace platform
