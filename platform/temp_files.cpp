/*
 * Creates temporary files by drawing numbered names until an exclusive create succeeds. Private
 * files go into the process's own folder and are handed back closed, by path; files beside a
 * target are handed back open, by descriptor. Both go through the same retry loop.
 */
#include "platform/temp_files.h"

#include <exception>
#include <system_error>

#include "platform/file_sync.h"
#include "platform/temp_name.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Tries fresh names until one is free; a name someone else holds is passed over.
int OpenFirstFree(const std::function<fs::path()>& next_name, FileAccess access, fs::path* path, std::string* error,
                  const TempNameProbe& probe) {
    // The bound ends the search if every name is refused as taken.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = next_name();
        if (probe) probe(candidate);
        int fd = -1;
        const NewFile made = OpenNewFile(candidate, access, &fd, error);
        if (made == NewFile::kCreated) {
            *path = candidate;
            return fd;
        }
        // Another name would not cure a failure such as a missing folder, so only kExists leads to
        // a retry. OpenNewFile has already set the error.
        if (made == NewFile::kFailed) return -1;
    }
    if (error) *error = "no free temporary file name";
    return -1;
}

}  // namespace

bool CreatePrivateTempFile(const std::string& name_hint, std::string* path, std::string* error) {
    std::string dir;
    try {
        dir = PrivateTempDirectory();
    } catch (const std::exception& e) {
        // PrivateTempDirectory throws, while this function reports failure by its return value.
        if (error) *error = e.what();
        return false;
    }
    const std::string name = SafeTempFileName(name_hint);
    const auto next_name = [&] {
        // The number is drawn anew on each call, so a retry gets a new name; the hint "a/b.png"
        // gives "<number>-b.png".
        return fs::u8path(dir + kPathSeparator + std::to_string(NextTempNumber()) + "-" + name);
    };
    fs::path made;
    const int fd = OpenFirstFree(next_name, FileAccess::kOwnerOnly, &made, error, {});
    if (fd < 0) return false;
    if (!CloseFile(fd, error)) {
        std::error_code ignored;
        // The caller gets no path on failure, so the file must be removed here.
        fs::remove(made, ignored);
        return false;
    }
    const std::u8string text = made.u8string();
    if (path) *path = std::string(text.begin(), text.end());
    return true;
}

int CreateTempBeside(const fs::path& final_path, FileAccess access, fs::path* path, std::string* error,
                     const TempNameProbe& probe) {
    return OpenFirstFree([&] { return TempPathBeside(final_path); }, access, path, error, probe);
}

}  // namespace platform
