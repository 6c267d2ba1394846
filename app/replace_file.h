#pragma once
// Rewrites a whole file: the text goes to a private temporary beside the
// target (mode 0600), is checked after closing and renamed over the target.
// On failure the target is as it was and no temporary is left.
#include <filesystem>
#include <string>

enum class ReplaceFileStatus { kReplaced = 1, kOpenFailed, kWriteFailed, kRenameFailed };

struct ReplaceFileResult {
    ReplaceFileStatus status = ReplaceFileStatus::kReplaced;
    std::string detail;  // the system's text for the failure; empty on success
};

ReplaceFileResult ReplaceFileText(const std::filesystem::path& target, const std::string& text);
