#pragma once
// Temporary files: in a folder only this process can read, removed at exit,
// or beside the file they will replace.
#include <filesystem>
#include <functional>
#include <string>

#include "platform/new_file.h"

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

// Called with each temporary name before it is tried (tests plant files there).
using TempNameProbe = std::function<void(const std::filesystem::path&)>;

// Creates and opens a new file named by TempPathBeside(final_path), passing
// over names that are taken (a link included). Returns its descriptor and
// sets `path`, or -1 with the reason in `error`.
int CreateTempBeside(const std::filesystem::path& final_path, FileAccess access, std::filesystem::path* path,
                     std::string* error, const TempNameProbe& probe = {});

}  // namespace platform
