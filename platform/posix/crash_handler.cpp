/*
 * Installing copies the dump folder into a static buffer, warms up what the handler will use, then
 * registers one handler for the fatal signals. On a crash that handler runs the flush hook, opens
 * a dump under an unused name, writes the report through raw write calls and raises the signal
 * again. The folder must be stored before registration, because a signal can arrive right after
 * it.
 */
#include "platform/crash_handler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/paths.h"

namespace platform {

namespace {

// Everything the handler needs is prepared at install time: it may only make
// async-signal-safe calls.
char dump_folder_path[4096];
// Gives the handler room to run when the crash is a stack overflow.
char alt_stack[64 * 1024];
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void WriteText(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        // A failed write drops the rest of the text, so a full disk cannot keep the handler
        // looping.
        if (n <= 0) return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void WriteNumber(int fd, unsigned long long value, int base) {
    char digits[32];
    int n = 0;
    // The lowest digit comes first and the loop below reverses them; do-while makes zero print as
    // one digit.
    do {
        unsigned d = static_cast<unsigned>(value % static_cast<unsigned>(base));
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(base);
    } while (value > 0 && n < 31);
    char text[32];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    WriteText(fd, text);
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGFPE:
            return "SIGFPE";
        case SIGILL:
            return "SIGILL";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "unknown";
    }
}

// Tries the plain name, then the suffixes 1 to 999. O_EXCL makes a taken name fail with EEXIST,
// which moves on to the next counter; any other error ends the search at once with -1.
int OpenNewDumpFile(const std::tm& local) {
    char path[sizeof(dump_folder_path) + 64];
    for (int counter = 0; counter < 1000; ++counter) {
        size_t len = std::strlen(dump_folder_path);
        std::memcpy(path, dump_folder_path, len);
        path[len++] = '/';
        FormatCrashDumpName(local, counter, path + len, sizeof(path) - len);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void CrashSignalHandler(int sig, siginfo_t* info, void*) {
    RunCrashFlushHook();
    time_t now = time(nullptr);
    std::tm local{};
    // The time zone was loaded at install time (tzset), so this only computes.
    localtime_r(&now, &local);
    int fd = OpenNewDumpFile(local);
    // Without a file the report is skipped, but the signal is still raised below.
    if (fd >= 0) {
        WriteText(fd, "signal=");
        WriteNumber(fd, static_cast<unsigned>(sig), 10);
        WriteText(fd, " (");
        WriteText(fd, SignalName(sig));
        WriteText(fd, ")\ntime=");
        WriteNumber(fd, static_cast<unsigned long long>(now), 10);
        WriteText(fd, "\npid=");
        WriteNumber(fd, static_cast<unsigned long long>(getpid()), 10);
        WriteText(fd, "\naddress=0x");
        WriteNumber(fd, reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
        WriteText(fd, "\nbacktrace:\n");
        void* frames[128];
        int count = backtrace(frames, 128);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    // Hand the signal on to the default action (SA_RESETHAND restored it).
    signal(sig, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and takes effect
    // when the handler returns.
    raise(sig);
}

}  // namespace

void InstallCrashHandler() {
    InstallCrashHandler(ExecutableDirectory());
}

void InstallCrashHandler(const std::string& dump_folder) {
    std::string folder = dump_folder.empty() ? std::string(".") : dump_folder;
    // A folder longer than 4095 bytes is cut, leaving room for the NUL.
    size_t n = std::min(folder.size(), sizeof(dump_folder_path) - 1);
    std::memcpy(dump_folder_path, folder.data(), n);
    dump_folder_path[n] = '\0';

    // The first backtrace loads the unwinder, which allocates; do it now.
    void* warm[4];
    backtrace(warm, 4);
    tzset();

    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof(alt_stack);
    // An alternate stack belongs to a single thread, here the one that calls install.
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) sigaction(sig, &action, nullptr);
}

}  // namespace platform
