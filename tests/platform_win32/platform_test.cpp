// The Windows side of the platform layer, run under wine.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "mini_check.h"
#include "platform/crash_handler.h"
#include "platform/file_time.h"
#include "platform/open_folder.h"
#include "platform/paths.h"
#include "platform/process_memory.h"
#include "platform/temp_files.h"
#include "platform/ui_language.h"

namespace {

// Counted at run time because a loop and an early return make the number of checks vary; main
// passes the total to CheckSummary.
int checks = 0;
#define COUNTED_CHECK(cond) \
    do {                    \
        ++checks;           \
        CHECK(cond);        \
    } while (0)

// A null value and an empty string both build "NAME=", so this helper cannot set a variable to
// empty text.
void Set(const char* name, const char* value) {
    std::string text = std::string(name) + "=" + (value ? value : "");
    _putenv(text.c_str());
}

// USERPROFILE wins over HOME, and with neither set the result is the relative folder "vt". Nothing
// restores the two variables, so the later tests and the crash child run without them.
void BaseFolderRule() {
    Set("USERPROFILE", "C:\\Users\\obs");
    Set("HOME", "C:\\home");
    COUNTED_CHECK(platform::BaseFolderFromEnvironment() == "C:\\Users\\obs\\vt");
    Set("USERPROFILE", nullptr);  // "NAME=" removes it
    COUNTED_CHECK(!platform::GetEnv("USERPROFILE").has_value());
    COUNTED_CHECK(platform::BaseFolderFromEnvironment() == "C:\\home\\vt");
    Set("HOME", nullptr);
    COUNTED_CHECK(platform::BaseFolderFromEnvironment() == "vt");
}

void ExecutableFolder() {
    std::string exe = platform::ExecutablePath();
    COUNTED_CHECK(exe.size() > 4 && exe.substr(exe.size() - 4) == ".exe");
    // rfind with position 0 matches at the start only, which makes this a prefix test.
    COUNTED_CHECK(exe.rfind(platform::ExecutableDirectory() + "\\", 0) == 0);
}

// The same hint twice must give two files, and its "..\\" parts must not move either one out of
// the private folder.
void TempFiles() {
    std::string dir = platform::PrivateTempDirectory();
    COUNTED_CHECK(!dir.empty() && std::filesystem::is_directory(dir));
    std::string a, b, error;
    COUNTED_CHECK(platform::CreatePrivateTempFile("..\\..\\model.bin", &a, &error));
    COUNTED_CHECK(platform::CreatePrivateTempFile("..\\..\\model.bin", &b, &error));
    COUNTED_CHECK(a != b);
    COUNTED_CHECK(std::filesystem::path(a).parent_path() == std::filesystem::path(dir));
}

void CrashDumpNames() {
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 stand for December 2026. The
    // number 0 adds no suffix to the name, while 2 adds "-2".
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 58;
    char name[64];
    platform::FormatCrashDumpName(t, 0, name, sizeof(name));
    COUNTED_CHECK(std::strcmp(name, "20261231-235958.dmp") == 0);
    platform::FormatCrashDumpName(t, 2, name, sizeof(name));
    COUNTED_CHECK(std::strcmp(name, "20261231-235958-2.dmp") == 0);
}

// Starts this program again in crash mode and waits for it.
void CrashChildWritesDumps() {
    std::string folder = platform::PrivateTempDirectory() + "\\dumps";
    std::filesystem::create_directory(folder);
    // Two crashes must leave two files. The second run may fall within the same second as the
    // first, so a name made from the time alone could overwrite the earlier dump.
    for (int i = 0; i < 2; ++i) {
        // The quotes keep a path with spaces as one argument. The string is not const because
        // CreateProcessW may write to the command line buffer.
        std::wstring command = L"\"" + std::filesystem::path(platform::ExecutablePath()).wstring() + L"\" crash \"" +
                               std::filesystem::path(folder).wstring() + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        bool started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
        COUNTED_CHECK(started);
        if (!started) return;
        // The dump is complete only once the child has ended, so the count below has to come after
        // this wait, which gives up after 30 seconds.
        WaitForSingleObject(pi.hProcess, 30000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    int dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".dmp" && entry.file_size() > 0) ++dumps;
    }
    COUNTED_CHECK(dumps == 2);
}

void MemoryAndLanguage() {
    platform::ProcessMemory m;
    COUNTED_CHECK(platform::SampleProcessMemory(&m));
    COUNTED_CHECK(m.rss > 0 && m.peak_rss >= m.rss);
    // The lookup is passed in as a function, so these cases do not depend on the machine's own
    // LANG. The number 9 alone gives false, and a zh_CN value turns it to true.
    auto none = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    auto zh = [](const char* name) -> std::optional<std::string> {
        return std::strcmp(name, "LANG") == 0 ? std::optional<std::string>("zh_CN.UTF-8") : std::nullopt;
    };
    COUNTED_CHECK(platform::PreferChineseUi(4, none));
    COUNTED_CHECK(!platform::PreferChineseUi(9, none));
    COUNTED_CHECK(platform::PreferChineseUi(9, zh));
}

void FilesAndFolders() {
    std::string path;
    std::string error;
    platform::CreatePrivateTempFile("stamp.txt", &path, &error);
    auto t = platform::FileCreationTime(path);
    auto now = std::chrono::system_clock::now();
    // The window reaches five minutes both ways, so small differences between file time and system
    // clock do not matter.
    COUNTED_CHECK(t.has_value() && *t > now - std::chrono::minutes(5) && *t < now + std::chrono::minutes(5));
    COUNTED_CHECK(!platform::FileCreationTime(path + ".absent").has_value());
    COUNTED_CHECK(!platform::OpenFolder(path, &error));  // a file, not a folder
    COUNTED_CHECK(!platform::OpenFolder(path + ".absent", &error));
}

}  // namespace

int main(int argc, char** argv) {
    // Crash mode is what CrashChildWritesDumps starts: argv[2] is the folder for the dumps.
    if (argc == 3 && std::strcmp(argv[1], "crash") == 0) {
        // Without this flag a fault could open an error box and hold the child until the parent's
        // wait runs out.
        SetErrorMode(SEM_NOGPFAULTERRORBOX);
        platform::InstallCrashHandler(argv[2]);
        // volatile makes the compiler keep the faulting write.
        volatile int* null_pointer = nullptr;
        *null_pointer = 1;
        return 0;
    }
    BaseFolderRule();
    ExecutableFolder();
    TempFiles();
    CrashDumpNames();
    CrashChildWritesDumps();
    MemoryAndLanguage();
    FilesAndFolders();
    return CheckSummary(checks);
}
