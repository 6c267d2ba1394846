#pragma once
// A temporary folder only this process can read, removed at exit.
#include <string>

namespace platform {

// Made once per process (mode 0700 on POSIX) and removed with its content
// when the process exits normally. Throws std::runtime_error when it cannot
// be made.
std::string PrivateTempDirectory();

// Creates a new empty file in the private folder (never following a link or
// reusing an existing file; mode 0600 on POSIX). The file name is made from
// the hint's safe characters and is unique. On failure returns false with
// the reason in `error`.
bool CreatePrivateTempFile(const std::string& name_hint, std::string* path, std::string* error);

}  // namespace platform
