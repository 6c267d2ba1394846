#pragma once
// Rewriting a whole file: the bytes go to a new temporary beside the target,
// are flushed to the disk and renamed over the target, and the folder is
// flushed so the new name survives a power cut. On failure the target is as
// it was and no temporary is left.
#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/new_file.h"

namespace platform {

enum class ReplaceFileStatus { kReplaced = 1, kOpenFailed, kWriteFailed, kRenameFailed };

struct ReplaceFileResult {
    ReplaceFileStatus status = ReplaceFileStatus::kReplaced;
    std::string detail;  // the system's text for the failure; empty on success
};

// The file gets `access` whatever the old one had.
ReplaceFileResult ReplaceFile(const std::filesystem::path& target, const void* bytes, std::size_t size,
                              FileAccess access);

}  // namespace platform
