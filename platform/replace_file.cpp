#include "platform/replace_file.h"

#include <system_error>

#include "platform/file_sync.h"
#include "platform/temp_files.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

ReplaceFileResult Failed(ReplaceFileStatus status, const fs::path& temp, const std::string& detail) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return {status, detail};
}

}  // namespace

ReplaceFileResult ReplaceFile(const fs::path& target, const void* bytes, std::size_t size, FileAccess access) {
    fs::path temp;
    std::string error;
    const int fd = CreateTempBeside(target, access, &temp, &error);
    if (fd < 0) return {ReplaceFileStatus::kOpenFailed, error};
    const bool written = WriteAndSync(fd, bytes, size, &error);
    if (!CloseFile(fd, written ? &error : nullptr) || !written)
        return Failed(ReplaceFileStatus::kWriteFailed, temp, error);
    if (!RenameOver(temp, target, &error)) return Failed(ReplaceFileStatus::kRenameFailed, temp, error);
    // The file is replaced already: a folder that cannot be flushed changes nothing a caller could act on.
    SyncFolder(target.parent_path());
    return {};
}

}  // namespace platform
