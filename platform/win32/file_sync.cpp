/*
 * Gives the write, flush, close and rename steps of durable file writing through the C run-time
 * and MoveFileExW.
 */
#include "platform/file_sync.h"

#include <io.h>
#include <windows.h>

#include <climits>

#include "platform/new_file.h"

namespace platform {

long WriteSome(int fd, const void* bytes, std::size_t size) {
    // _write takes an unsigned count but returns an int, so one call offers at most INT_MAX bytes.
    // For 3 GiB the first call offers 2147483647, and the caller must write the rest.
    return ::_write(fd, bytes, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
}

int SyncDescriptor(int fd) {
    return ::_commit(fd);
}

int CloseDescriptor(int fd) {
    return ::_close(fd);
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (error) *error = "cannot rename (error " + std::to_string(GetLastError()) + ")";
    return false;
}

// A folder cannot be flushed here; MOVEFILE_WRITE_THROUGH carries the rename.
bool SyncFolder(const std::filesystem::path&) {
    return true;
}

}  // namespace platform
