/*
 * Checks that the path is an existing folder, then asks the shell to open it.
 */
#include "platform/open_folder.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/win32/wide_text.h"

namespace platform {

bool OpenFolder(const std::string& path, std::string* error) {
    std::wstring wide = ToWide(path);
    DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so it must be ruled
    // out first.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = "not an existing folder: " + path;
        return false;
    }
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // The result is no real handle: ShellExecuteW returns a number above 32 on success and an
    // error code otherwise.
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
        if (error) *error = "ShellExecute failed: " + std::to_string(reinterpret_cast<INT_PTR>(result));
        return false;
    }
    return true;
}

}  // namespace platform
