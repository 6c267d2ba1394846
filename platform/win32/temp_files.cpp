#include "platform/temp_files.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/new_file.h"
#include "platform/win32/wide_text.h"

namespace platform {

namespace {

std::wstring private_dir;
std::once_flag private_dir_once;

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

const char kPathSeparator = '\\';

NewFile CreateNewFile(const std::string& path, std::string* error) {
    HANDLE file =
        CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return NewFile::kCreated;
    }
    if (GetLastError() == ERROR_FILE_EXISTS) return NewFile::kExists;
    if (error) *error = path + ": cannot create (error " + std::to_string(GetLastError()) + ")";
    return NewFile::kFailed;
}

}  // namespace platform
