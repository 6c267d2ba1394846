#include "platform/open_folder.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

bool OpenFolder(const std::string& path, std::string* error) {
    std::error_code ec;
    if (path.empty() || !std::filesystem::is_directory(path, ec)) {
        if (error) *error = "not an existing folder: " + path;
        return false;
    }
    // "--" is not understood by xdg-open; a leading '-' is made harmless instead.
    std::string argument = path.front() == '-' ? "./" + path : path;
    char* argv[] = {const_cast<char*>("xdg-open"), argument.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (rc != 0) {
        if (error) *error = std::string("xdg-open: ") + std::strerror(rc);
        return false;
    }
    // Reap the opener without holding up the caller (the UI thread).
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace platform
