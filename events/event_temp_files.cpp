/*
 * Turns the names of an event's files into temporary and marker names and back, and writes, reads
 * and flushes the files behind them. Prefixed and Unprefixed undo each other and change only the
 * file name, so a temporary lies in the folder of its final file and can be renamed in place.
 * WriteDurable flushes the contents but not the folder entry; a caller whose new file name must
 * survive a power cut calls SyncFolder afterwards.
 */
#include "events/event_temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

std::string PathUtf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

std::string Prefixed(const std::string& path, const char* prefix) {
    const fs::path p = fs::u8path(path);
    return PathUtf8(p.parent_path() / fs::u8path(prefix + PathUtf8(p.filename())));
}

std::optional<std::string> Unprefixed(const fs::path& path, const std::string& prefix) {
    const std::string name = PathUtf8(path.filename());
    // A name that is only the prefix is refused as well, since nothing would be left for the final
    // name.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return PathUtf8(path.parent_path() / fs::u8path(name.substr(prefix.size())));
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::string TempPathFor(const std::string& final_path) {
    return Prefixed(final_path, kTempPrefix);
}

std::optional<std::string> FinalPathOfTemp(const fs::path& path) {
    return Unprefixed(path, kTempPrefix);
}

std::string KeptMarkerFor(const std::string& base) {
    return Prefixed(base, kKeptPrefix);
}

std::optional<std::string> BaseOfKeptMarker(const fs::path& path) {
    return Unprefixed(path, kKeptPrefix);
}

std::string HeldMarkerFor(const std::string& base) {
    return Prefixed(base, kHeldPrefix);
}

std::optional<std::string> BaseOfHeldMarker(const fs::path& path) {
    return Unprefixed(path, kHeldPrefix);
}

std::string EventBaseOf(const std::string& final_path) {
    // The longer endings come before ".png"; otherwise "x.roi.png" would give "x.roi" instead of
    // "x".
    for (const char* tail : {".roi.png", ".net.png", ".png", ".json"})
        if (EndsWith(final_path, tail)) return final_path.substr(0, final_path.size() - std::strlen(tail));
    const fs::path p = fs::u8path(final_path);
    return PathUtf8(p.parent_path() / p.stem());
}

int WriteDurable(const std::string& path, const uint8_t* bytes, size_t size, int injected) {
    // O_NOFOLLOW makes the open fail when the path is a symbolic link, so the write cannot land in
    // the link's target.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = 0;
    size_t done = 0;
    if (injected != 0) {
        // As a full disk does: part of the bytes made it.
        const ssize_t n = ::write(fd, bytes, size / 2);
        (void)n;
        error = injected;
    }
    // A write may take only part of the bytes, so the loop goes on from done. Size 0 skips it and
    // leaves an empty file, which is enough for a marker.
    while (error == 0 && done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; EIO stands in for it, so the loop cannot spin
            // without progress.
            error = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (error == 0 && ::fdatasync(fd) != 0) error = errno;
    // close can still report a failed write, but an earlier error is the one kept.
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) ::unlink(path.c_str());
    return error;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::close(fd);
}
