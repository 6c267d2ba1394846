#include "platform/temp_files.h"

#include <atomic>
#include <exception>

#include "platform/new_file.h"
#include "platform/temp_name.h"

namespace platform {

namespace {

std::atomic<unsigned> temp_counter{0};

}  // namespace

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
        std::string candidate = dir + kPathSeparator + std::to_string(temp_counter.fetch_add(1)) + "-" + name;
        const NewFile made = CreateNewFile(candidate, error);
        if (made == NewFile::kCreated) {
            if (path) *path = candidate;
            return true;
        }
        if (made == NewFile::kFailed) return false;
    }
    if (error) *error = "no free temporary file name for " + name;
    return false;
}

}  // namespace platform
