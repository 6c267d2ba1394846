#pragma once
// The steps of writing a file that differ by platform.
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

enum class NewFile { kCreated = 1, kExists, kFailed };

// Who may read a new file: its owner alone (0600 on POSIX: files that hold a
// password) or everyone (0644, less the umask).
enum class FileAccess { kOwnerOnly = 1, kShared };

// Opens a new file at `path` for reading and writing unless something is
// there already; never follows a link. On kCreated `*fd` is its descriptor;
// on kFailed `error` says why.
NewFile OpenNewFile(const std::filesystem::path& path, FileAccess access, int* fd, std::string* error);

// One write call: the bytes that went, or -1 with errno set.
long WriteSome(int fd, const void* bytes, std::size_t size);
// Flushes the file to the disk: 0, or -1 with errno set.
int SyncDescriptor(int fd);
int CloseDescriptor(int fd);

// What joins a folder and a file name in a path.
extern const char kPathSeparator;

}  // namespace platform
