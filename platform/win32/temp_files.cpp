#include "platform/temp_files.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/temp_name.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

std::wstring private_dir;
std::once_flag private_dir_once;
std::atomic<unsigned> temp_counter{0};

void RemovePrivateDir() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(private_dir), ec);
}

void MakePrivateDir() {
    wchar_t root[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, root);
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("private temp folder: no system temp path");
    // A folder under the user's own temp path inherits the user's ACL.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = std::wstring(root) + L"vt-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64() + static_cast<ULONGLONG>(attempt));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            private_dir = candidate;
            std::atexit(RemovePrivateDir);
            return;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("private temp folder: cannot create");
}

}  // namespace

std::string PrivateTempDirectory() {
    std::call_once(private_dir_once, MakePrivateDir);
    return FromWide(private_dir);
}

bool CreatePrivateTempFile(const std::string& name_hint, std::string* path, std::string* error) {
    std::string dir;
    try {
        dir = PrivateTempDirectory();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    const std::string name = SafeTempFileName(name_hint);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = dir + "\\" + std::to_string(temp_counter.fetch_add(1)) + "-" + name;
        HANDLE file = CreateFileW(ToWide(candidate).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            if (path) *path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            if (error) *error = candidate + ": cannot create (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    if (error) *error = "no free temporary file name for " + name;
    return false;
}

}  // namespace platform
