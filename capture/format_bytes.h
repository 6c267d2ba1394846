#pragma once
#include <cstdint>
#include <string>

// 1024-based byte count for memory reports: "0B", "1.5KiB", "1024.0TiB".
std::string FormatBytes(uint64_t bytes);
