#pragma once
// Writing a file so that it survives a power cut, and renaming it into place.
#include <cstddef>
#include <filesystem>
#include <string>

namespace platform {

// Writes all the bytes at the descriptor's position, then flushes the file
// to the disk. On failure returns false with the reason in `error`.
bool WriteAndSync(int fd, const void* bytes, std::size_t size, std::string* error);

// False when closing reports an error (a full disk can show only there).
bool CloseFile(int fd, std::string* error);

// Moves `from` over `to` in one step, replacing a file that is there.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error);

// Flushes the folder's entries, so new names and renames survive a power
// cut; true where the system has no such step.
bool SyncFolder(const std::filesystem::path& folder);

}  // namespace platform
