#pragma once
// Creating a file only where nothing stands yet: the one step of the private
// temporary files that differs by platform.
#include <string>

namespace platform {

enum class NewFile { kCreated = 1, kExists, kFailed };

// Creates an empty file at `path` unless something is there already; never
// follows a link (mode 0600 on POSIX). On kFailed `error` says why.
NewFile CreateNewFile(const std::string& path, std::string* error);

// What joins a folder and a file name in a path.
extern const char kPathSeparator;

}  // namespace platform
