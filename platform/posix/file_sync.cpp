#include "platform/file_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

bool Fail(std::string* error, int code) {
    if (error) *error = std::strerror(code != 0 ? code : EIO);
    return false;
}

}  // namespace

bool WriteAndSync(int fd, const void* bytes, std::size_t size, std::string* error) {
    const char* data = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(error, errno);
        if (n == 0) return Fail(error, EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return Fail(error, errno);
    return true;
}

bool CloseFile(int fd, std::string* error) {
    if (::close(fd) != 0) return Fail(error, errno);
    return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, std::string* error) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return Fail(error, errno);
    return true;
}

bool SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace platform
