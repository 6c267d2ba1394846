/*
 * Creates this process's private temporary folder on first request, removes it at normal exit, and
 * opens new files exclusively. The folder path and its owner's process id are set together, once,
 * before the exit handler is registered.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/new_file.h"

namespace platform {

namespace {

std::string private_dir;
std::once_flag private_dir_once;
pid_t owner_pid = 0;

void RemovePrivateDir() {
    // A forked child shares the path but must not remove its parent's folder.
    if (getpid() != owner_pid) return;
    std::error_code ec;
    std::filesystem::remove_all(private_dir, ec);
}

void MakePrivateDir() {
    std::optional<std::string> tmp = GetEnv("TMPDIR");
    // A relative TMPDIR would name another place after a change of working directory, so it gives
    // way to /tmp.
    std::string root = tmp && !tmp->empty() && tmp->front() == '/' ? *tmp : "/tmp";
    std::string pattern = root + "/vt-XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern holds the real folder name afterwards.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("private temp folder: " + std::string(std::strerror(errno)));
    }
    private_dir = pattern;
    owner_pid = getpid();
    std::atexit(RemovePrivateDir);
}

}  // namespace

std::string PrivateTempDirectory() {
    // If MakePrivateDir throws, the flag stays unset and the next call tries again.
    std::call_once(private_dir_once, MakePrivateDir);
    return private_dir;
}

const char kPathSeparator = '/';

NewFile OpenNewFile(const std::filesystem::path& path, FileAccess access, int* fd, std::string* error) {
    const mode_t mode = access == FileAccess::kOwnerOnly ? 0600 : 0644;
    *fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (*fd >= 0) return NewFile::kCreated;
    if (errno == EEXIST) return NewFile::kExists;
    if (error) *error = path.string() + ": " + std::strerror(errno);
    return NewFile::kFailed;
}

}  // namespace platform
