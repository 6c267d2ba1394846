#pragma once
// When a file was made.
#include <chrono>
#include <optional>
#include <string>

namespace platform {

// The file's creation (birth) time where the file system records one, else
// its last modification time; nullopt when the file cannot be queried.
std::optional<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path);

}  // namespace platform
