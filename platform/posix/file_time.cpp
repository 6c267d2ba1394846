/*
 * Asks statx for a file's birth time and falls back to its modification time, giving nullopt when
 * neither can be had.
 */
#include "platform/file_time.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {
std::chrono::system_clock::time_point FromStatx(const struct statx_timestamp& t) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}
}  // namespace

std::optional<std::chrono::system_clock::time_point> FileCreationTime(const std::string& path) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
    // statx can succeed without a birth time, so stx_mask, not the return value, tells which
    // fields were filled in.
    if (st.stx_mask & STATX_BTIME) return FromStatx(st.stx_btime);
    if (st.stx_mask & STATX_MTIME) return FromStatx(st.stx_mtime);
    return std::nullopt;
}

}  // namespace platform
