#pragma once
// Showing a folder in the desktop's file manager.
#include <string>

namespace platform {

// Opens an existing directory in the file manager (xdg-open started with an
// argument vector, never through a shell; ShellExecute "open" on Windows).
// Anything that is not an existing directory is refused with a reason.
// Returns once the opener has been started; it does not wait for it.
bool OpenFolder(const std::string& path, std::string* error);

}  // namespace platform
