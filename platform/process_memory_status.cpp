/*
 * Walks a status text line by line, splits each line at its first colon and stores the four known
 * keys as bytes. Unknown keys and lines without a colon are skipped.
 */
#include "platform/process_memory_status.h"

#include <cstdint>

namespace platform {

namespace {

// "Key:   1234 kB" -> bytes; false when the value is not a plain number.
bool ParseKilobytes(std::string_view value, uint64_t* bytes) {
    size_t i = value.find_first_not_of(" \t");
    if (i == std::string_view::npos || value[i] < '0' || value[i] > '9') return false;
    uint64_t kb = 0;
    // Stops at the first non-digit, so the unit is not checked: " 1234 kB" gives 1234 * 1024 =
    // 1263616 bytes.
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        if (kb > (UINT64_MAX >> 10) / 10) return false;
        kb = kb * 10 + static_cast<uint64_t>(value[i] - '0');
    }
    *bytes = kb << 10;
    return true;
}

}  // namespace

bool ParseProcStatus(std::string_view text, ProcessMemory* out) {
    bool found_rss = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline empties the text, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        uint64_t* field = nullptr;
        if (key == "VmRSS")
            field = &out->rss;
        else if (key == "VmHWM")
            field = &out->peak_rss;
        else if (key == "RssAnon")
            field = &out->private_bytes;
        else if (key == "VmSwap")
            field = &out->swap;
        // A failed parse leaves the field untouched, and a VmRSS line with a malformed value does
        // not count as found.
        if (field && ParseKilobytes(value, field) && field == &out->rss) found_rss = true;
    }
    return found_rss;
}

}  // namespace platform
