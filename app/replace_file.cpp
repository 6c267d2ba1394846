/*
 * Replaces a file by writing a temporary in the target's own folder, syncing it and renaming it
 * over the target. Staying in one folder keeps the rename on one file system, where it is atomic.
 */
#include "app/replace_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

ReplaceFileResult ReplaceFileText(const fs::path& target, const std::string& text) {
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string name = ".";
    // mkstemp fills in the six X's, so "conf/app.json" goes through a name like
    // "conf/.app.json.tmpAb3x9Q".
    name.append(target.filename().string()).append(".tmpXXXXXX");
    std::string temp = (folder / name).string();
    const int fd = ::mkstemp(temp.data());  // mode 0600, never an existing name
    if (fd < 0) return {ReplaceFileStatus::kOpenFailed, std::strerror(errno)};
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A short write is no failure: the loop resumes at `written`, and the size check below
        // catches an early stop.
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    bool ok = written == text.size() && ::fsync(fd) == 0;
    int failure = errno;
    // A full disk can show only at close on some file systems.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        // EIO stands in when the failed step left errno at zero.
        return {ReplaceFileStatus::kWriteFailed, std::strerror(failure != 0 ? failure : EIO)};
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        ::unlink(temp.c_str());
        return {ReplaceFileStatus::kRenameFailed, ec.message()};
    }
    return {};
}
