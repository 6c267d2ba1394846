#include "platform/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/temp_name.h"

namespace platform {

namespace {

std::string private_dir;
std::once_flag private_dir_once;
std::atomic<unsigned> temp_counter{0};
pid_t owner_pid = 0;

void RemovePrivateDir() {
    // A forked child shares the path but must not remove its parent's folder.
    if (getpid() != owner_pid) return;
    std::error_code ec;
    std::filesystem::remove_all(private_dir, ec);
}

void MakePrivateDir() {
    std::optional<std::string> tmp = GetEnv("TMPDIR");
    std::string root = tmp && !tmp->empty() && tmp->front() == '/' ? *tmp : "/tmp";
    std::string pattern = root + "/vt-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("private temp folder: " + std::string(std::strerror(errno)));
    }
    private_dir = pattern;
    owner_pid = getpid();
    std::atexit(RemovePrivateDir);
}

}  // namespace

std::string PrivateTempDirectory() {
    std::call_once(private_dir_once, MakePrivateDir);
    return private_dir;
}

bool CreatePrivateTempFile(const std::string& name_hint, std::string* path, std::string* error) {
    std::string dir;
    try {
        dir = PrivateTempDirectory();
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
    const std::string name = SafeTempFileName(name_hint);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = dir + "/" + std::to_string(temp_counter.fetch_add(1)) + "-" + name;
        int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (path) *path = candidate;
            return true;
        }
        if (errno != EEXIST) {
            if (error) *error = candidate + ": " + std::strerror(errno);
            return false;
        }
    }
    if (error) *error = "no free temporary file name for " + name;
    return false;
}

}  // namespace platform
