/*
 * Forks children that install the crash handler on a temporary folder and then die of a chosen
 * signal, while the parent examines the wait status and the dump files left behind. The handler is
 * installed in the child alone, so the test process keeps its own signal handling. Dumps must be
 * written, must not replace one another, and must not hide the signal that killed the process. The
 * last test formats file names directly, without a crash.
 */
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/crash_handler.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// A page nobody may touch: writing to it is a real fault, which sanitizers
// let through (a null store would be reported by them instead).
char* GuardPage() {
    // Mapped on the first call and kept for the life of the process, so repeated calls in one
    // process return the same address.
    static char* page = static_cast<char*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    return page;
}

// SIGSEGV comes from a real store, so that the signal carries a fault address; SIGABRT goes
// through abort(), and the other signals are raised. Keeping the function out of line gives it a
// stack frame of its own.
[[gnu::noinline]] void CrashOnPurpose(int sig) {
    if (sig == SIGSEGV) {
        // volatile stops the compiler from dropping a store whose result is not read.
        volatile char* forbidden = GuardPage() + 16;
        *forbidden = 1;
    }
    if (sig == SIGABRT) std::abort();
    raise(sig);
}

// Runs a child that installs the handler and dies of `sig`; returns its wait status.
int CrashChild(const std::string& folder, int sig) {
    pid_t child = fork();
    if (child == 0) {
        platform::InstallCrashHandler(folder);
        CrashOnPurpose(sig);
        // _exit skips the exit handlers and stream flushing inherited from the test process. A
        // child that gets here exits normally, so the WIFSIGNALED checks fail.
        _exit(99);  // not reached when the signal kills the child
    }
    // Waiting for the child's end means its dump is finished before the caller looks in the
    // folder.
    int status = 0;
    waitpid(child, &status, 0);
    return status;
}

// Lists whatever is in the folder, in no fixed order, so a stray file would show up in the counts.
std::vector<std::string> DumpFiles(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().string());
    return out;
}

TEST(CrashHandler, ChildCrashWritesDumpAndStillDiesOfItsSignal) {
    TempDir dir;
    const int status = CrashChild(dir.path(), SIGSEGV);
    // Writing the dump must not turn the crash into a normal exit: the parent still has to see
    // death by SIGSEGV.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    const std::vector<std::string> dumps = DumpFiles(dir.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = std::filesystem::path(dumps[0]).filename().string();
    // "YYYYMMDD-hhmmss.dmp"
    ASSERT_EQ(name.size(), 19u) << name;
    // Eight date digits, a dash, six time digits and ".dmp" make 8 + 1 + 6 + 4 = 19. The list
    // skips index 8, where the dash is.
    for (size_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u, 14u})
        EXPECT_TRUE(std::isdigit(name[i])) << name;
    EXPECT_EQ(name.substr(8, 1), "-");
    EXPECT_EQ(name.substr(15), ".dmp");
    const std::string text = ReadFile(dumps[0]);
    EXPECT_NE(text.find("signal=11 (SIGSEGV)"), std::string::npos) << text;
    EXPECT_NE(text.find("time="), std::string::npos);
    // The offset 16 is the one CrashOnPurpose writes to, so the dump must name the exact faulting
    // byte, in lowercase hex, and not merely the page.
    std::ostringstream address;
    address << "address=0x" << std::hex << reinterpret_cast<uintptr_t>(GuardPage() + 16) << "\n";
    EXPECT_NE(text.find(address.str()), std::string::npos) << text;
    EXPECT_NE(text.find("backtrace:\n"), std::string::npos);
    // At least a few frames below the handler.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 6) << text;
}

TEST(CrashHandler, EveryCrashSignalGetsItsOwnDump) {
    TempDir dir;
    struct Case {
        int sig;
        const char* name;
    };
    const Case cases[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"}};
    // The children run one after another into the same folder, normally fast enough for several to
    // share a second and thus a base name.
    for (const Case& k : cases) {
        const int status = CrashChild(dir.path(), k.sig);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == k.sig) << k.name << " status " << status;
    }
    // Crashes within one second must not overwrite each other.
    const std::vector<std::string> dumps = DumpFiles(dir.path());
    ASSERT_EQ(dumps.size(), std::size(cases));
    // A set counts a signal once however many dumps mention it, so reaching the number of cases
    // means that each signal was found in some dump.
    std::set<std::string> seen;
    for (const std::string& path : dumps) {
        const std::string text = ReadFile(path);
        for (const Case& k : cases) {
            if (text.find(std::string("(") + k.name + ")") != std::string::npos) seen.insert(k.name);
        }
    }
    EXPECT_EQ(seen.size(), std::size(cases));
}

TEST(CrashHandler, ExistingDumpIsNeverReplaced) {
    TempDir dir;
    // Occupy this second's name and the next few counters, for this and the next second.
    std::vector<std::string> occupied;
    // Two seconds times three counters occupy six names. The second one covers a clock tick
    // between this loop and the crash.
    for (int delta = 0; delta < 2; ++delta) {
        time_t t = time(nullptr) + delta;
        std::tm local{};
        localtime_r(&t, &local);
        for (int counter = 0; counter < 3; ++counter) {
            char name[64];
            platform::FormatCrashDumpName(local, counter, name, sizeof(name));
            std::ofstream(dir / name) << "earlier dump";
            occupied.push_back(dir / name);
        }
    }
    CrashChild(dir.path(), SIGSEGV);
    for (const std::string& path : occupied) EXPECT_EQ(ReadFile(path), "earlier dump") << path;
    // Exactly one new file: the handler moved past the taken names instead of giving up or
    // overwriting.
    EXPECT_EQ(DumpFiles(dir.path()).size(), occupied.size() + 1);
}

TEST(CrashHandler, DumpNamesCarryDateTimeAndCounter) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so these fields mean 5 January 2026.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 9;
    struct Case {
        int counter;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {0, 64, "20260105-030409.dmp"},
        {1, 64, "20260105-030409-1.dmp"},
        {27, 64, "20260105-030409-27.dmp"},
        {0, 9, "20260105"},  // truncated, still terminated
    };
    for (const Case& k : cases) {
        char out[64];
        // With no zero left in the buffer, the terminator has to come from the call itself. A size
        // of 9 leaves room for the eight date characters and that terminator.
        std::fill(std::begin(out), std::end(out), 'x');
        platform::FormatCrashDumpName(t, k.counter, out, k.size);
        EXPECT_STREQ(out, k.expected);
    }
}

}  // namespace
