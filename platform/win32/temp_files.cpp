/*
 * Creates this process's private temporary folder on first request, removes it at normal exit, and
 * opens new files exclusively. The exit handler is registered only once the folder exists, so a
 * failed attempt leaves nothing to remove.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // The error code form keeps remove_all from reporting file-system errors by exception during
    // exit.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(private_dir), ec);
}

void MakePrivateDir() {
    wchar_t root[MAX_PATH + 1] = {};
    DWORD n = GetTempPathW(MAX_PATH + 1, root);
    // For a path that does not fit, GetTempPathW returns the size it needs, so a result above
    // MAX_PATH means root was not filled.
    if (n == 0 || n > MAX_PATH) throw std::runtime_error("private temp folder: no system temp path");
    // A folder under the user's own temp path inherits the user's ACL.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Adding the attempt changes the name even within one clock tick: process 812 at tick 5000
        // tries vt-812-5000, and later attempts use higher numbers.
        std::wstring candidate = std::wstring(root) + L"vt-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64() + static_cast<ULONGLONG>(attempt));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            private_dir = candidate;
            std::atexit(RemovePrivateDir);
            return;
        }
        // Only a name clash can be cured by another name.
        if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    throw std::runtime_error("private temp folder: cannot create");
}

}  // namespace

std::string PrivateTempDirectory() {
    // An exception leaves the flag unset, so a later call tries again.
    std::call_once(private_dir_once, MakePrivateDir);
    return FromWide(private_dir);
}

const char kPathSeparator = '\\';

// _O_BINARY keeps newlines from being translated, and _O_NOINHERIT keeps child processes from
// inheriting the descriptor.
NewFile OpenNewFile(const std::filesystem::path& path, FileAccess, int* fd, std::string* error) {
    // The folder's ACL decides who reads it: the private folder is the user's own.
    *fd = _wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (*fd >= 0) return NewFile::kCreated;
    // Reported apart from failure so that the caller can try another name.
    if (errno == EEXIST) return NewFile::kExists;
    if (error) *error = FromWide(path.wstring()) + ": " + std::strerror(errno);
    return NewFile::kFailed;
}

}  // namespace platform
