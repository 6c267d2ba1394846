#pragma once
// Reading the memory lines of a /proc/<pid>/status text.
#include <string_view>

#include "platform/process_memory.h"

namespace platform {

// Fills rss, peak_rss, private_bytes and swap from "VmRSS", "VmHWM",
// "RssAnon" and "VmSwap" (kB); lines that are absent leave fields as they
// are. Returns whether "VmRSS" was found.
bool ParseProcStatus(std::string_view text, ProcessMemory* out);

}  // namespace platform
