/*
 * Single POSIX calls for the steps of writing a file durably: write, flush, close, rename, then
 * flush the folder. Callers choose the order.
 */
#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/new_file.h"

namespace platform {

// May write fewer bytes than asked, or return -1 with errno set.
long WriteSome(int fd, const void* bytes, std::size_t size) {
    return ::write(fd, bytes, size);
}

int SyncDescriptor(int fd) {
    return ::fsync(fd);
}

int CloseDescriptor(int fd) {
    return ::close(fd);
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    if (error) *error = std::strerror(errno);
    return false;
}

bool SyncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which here means the current directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace platform
