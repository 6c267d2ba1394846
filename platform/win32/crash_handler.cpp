/*
 * Writes a minidump when an exception goes unhandled. Installing stores the dump folder in a fixed
 * global buffer and registers the filter; at a crash the filter runs the flush hook, opens a new
 * dump file there and writes the dump. Calling install again changes the folder.
 */
#include "platform/crash_handler.h"

// clang-format off
#include <windows.h>
#include <dbghelp.h>
// clang-format on

#include <cwchar>
#include <string>

#include "platform/paths.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

wchar_t dump_folder_path[2048];

HANDLE CreateNewDumpFile() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::tm local{};
    // std::tm counts years from 1900 and months from 0: 2024 and March become 124 and 2.
    local.tm_year = now.wYear - 1900;
    local.tm_mon = now.wMonth - 1;
    local.tm_mday = now.wDay;
    local.tm_hour = now.wHour;
    local.tm_min = now.wMinute;
    local.tm_sec = now.wSecond;
    // The counter tells apart dumps made within the same second.
    for (int counter = 0; counter < 1000; ++counter) {
        char name[64];
        FormatCrashDumpName(local, counter, name, sizeof(name));
        wchar_t path[2048 + 64];
        std::swprintf(path, sizeof(path) / sizeof(path[0]), L"%ls\\%hs", dump_folder_path, name);
        // CREATE_NEW: an earlier dump is never replaced.
        HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a taken name is worth another try; for other errors the invalid handle goes back to
        // the filter.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    return INVALID_HANDLE_VALUE;
}

LONG WINAPI CrashDumpFilter(EXCEPTION_POINTERS* pointers) {
    // Runs before the file is opened, so the flush happens even when no dump can be written.
    RunCrashFlushHook();
    HANDLE file = CreateNewDumpFile();
    if (file == INVALID_HANDLE_VALUE) return EXCEPTION_CONTINUE_SEARCH;
    MINIDUMP_EXCEPTION_INFORMATION info{};
    info.ThreadId = GetCurrentThreadId();
    info.ExceptionPointers = pointers;
    info.ClientPointers = TRUE;
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, pointers ? &info : nullptr,
                      nullptr, nullptr);
    CloseHandle(file);
    // Leaves the exception to the system's usual handling, which ends the process.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void InstallCrashHandler() {
    InstallCrashHandler(ExecutableDirectory());
}

void InstallCrashHandler(const std::string& dump_folder) {
    std::wstring folder = ToWide(dump_folder.empty() ? std::string(".") : dump_folder);
    size_t n = folder.size() < 2047 ? folder.size() : 2047;
    // copy() adds no terminator, so at most 2047 characters are taken and the last slot is kept
    // for it.
    folder.copy(dump_folder_path, n);
    dump_folder_path[n] = L'\0';
    SetUnhandledExceptionFilter(CrashDumpFilter);
}

}  // namespace platform
