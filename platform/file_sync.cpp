/*
 * Writes a buffer to a descriptor piece by piece and reports success only once the sync has also
 * succeeded.
 */
#include "platform/file_sync.h"

#include <cerrno>
#include <cstring>

#include "platform/new_file.h"

namespace platform {

namespace {

bool Fail(std::string* error, int code) {
    // A zero code becomes EIO, so a failure never carries the text for success.
    if (error) *error = std::strerror(code != 0 ? code : EIO);
    return false;
}

}  // namespace

bool WriteAndSync(int fd, const void* bytes, std::size_t size, std::string* error) {
    const char* data = static_cast<const char*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const long n = WriteSome(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(error, errno);
        // A zero-byte write makes no progress and would loop forever, so it counts as an error.
        if (n == 0) return Fail(error, EIO);
        done += static_cast<std::size_t>(n);
    }
    if (SyncDescriptor(fd) != 0) return Fail(error, errno);
    return true;
}

bool CloseFile(int fd, std::string* error) {
    if (CloseDescriptor(fd) != 0) return Fail(error, errno);
    return true;
}

}  // namespace platform
