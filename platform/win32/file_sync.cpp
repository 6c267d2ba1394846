#include "platform/file_sync.h"

#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>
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
        const std::size_t step = size - done < INT_MAX ? size - done : INT_MAX;
        const int n = ::_write(fd, data + done, static_cast<unsigned>(step));
        if (n < 0) return Fail(error, errno);
        if (n == 0) return Fail(error, EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::_commit(fd) != 0) return Fail(error, errno);
    return true;
}

bool CloseFile(int fd, std::string* error) {
    if (::_close(fd) != 0) return Fail(error, errno);
    return true;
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
