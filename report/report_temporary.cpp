/*
 * Takes a report file from a temporary to its published name. The expected order is create, write,
 * read back, link, then sync the folder, and each step reports failure through its bool. `created`
 * and `fd` carry the state between calls: the first says a name on disk still has to be removed,
 * the second that a descriptor is open. Once linked, the data has two names, so removing the
 * temporary leaves the published file intact.
 */
#include "report/report_temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <string>
#include <system_error>

#include "platform/file_sync.h"
#include "platform/temp_files.h"
#include "report/report_files.h"

namespace fs = std::filesystem;

namespace {

void CloseDescriptor(TemporaryReportFile& temp) {
    if (temp.fd >= 0) ::close(temp.fd);
    // Resetting to -1 lets the destructor call this again after a removal that already closed the
    // descriptor.
    temp.fd = -1;
}

}  // namespace

TemporaryReportFile::~TemporaryReportFile() {
    RemoveTemporaryReportFile(*this);
    CloseDescriptor(*this);
}

bool CreateReportTemporary(TemporaryReportFile& temp, const fs::path& final_path, const TemporaryNameProbe& probe) {
    temp.fd = platform::CreateTempBeside(final_path, platform::FileAccess::kShared, &temp.path, nullptr, probe);
    temp.created = temp.fd >= 0;
    if (!temp.created) temp.path.clear();
    return temp.created;
}

// Truncating and rewinding are both needed: after 100 bytes, a 60-byte rewrite would otherwise
// keep 40 old bytes or start at offset 100.
bool WriteReportBytes(TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size) {
    if (temp.fd < 0) return false;
    // A second write replaces the first.
    if (::ftruncate(temp.fd, 0) != 0 || ::lseek(temp.fd, 0, SEEK_SET) != 0) return false;
    return platform::WriteAndSync(temp.fd, bytes, size, nullptr);
}

bool TemporaryHoldsExactly(const TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size) {
    struct stat st {};
    if (temp.fd < 0 || ::fstat(temp.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) != size || size > kReportMaxFileBytes) return false;
    // The extra byte keeps the buffer non-empty when `size` is 0, so the closing one-byte probe
    // has room.
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(size, 1 << 20) + 1);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(temp.fd, chunk.data(), std::min(chunk.size() - 1, size - done), off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 here means the file ended early, which counts as a mismatch; a short read
        // just advances `done`.
        if (n <= 0 || std::memcmp(chunk.data(), bytes + done, std::size_t(n)) != 0) return false;
        done += std::size_t(n);
    }
    // Nothing past the expected end.
    return ::pread(temp.fd, chunk.data(), 1, off_t(done)) == 0;
}

bool ReportPathExists(const fs::path& p) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(p, ec);
    if (ec) return false;
    return status.type() != fs::file_type::not_found && status.type() != fs::file_type::none;
}

bool RemoveTemporaryReportFile(TemporaryReportFile& temp) {
    if (!temp.created) return true;
    std::error_code ec;
    const bool removed = fs::remove(temp.path, ec);
    // On an error `created` stays true, so the destructor tries the removal again.
    if (ec) return false;
    if (!removed && ReportPathExists(temp.path)) return false;
    temp.created = false;
    CloseDescriptor(temp);
    return true;
}

bool RemovePublishedReportFile(const fs::path& p) {
    if (p.empty()) return true;
    std::error_code ec;
    const bool removed = fs::remove(p, ec);
    if (ec) return false;
    return removed || !ReportPathExists(p);
}

bool LinkReportFile(const TemporaryReportFile& temp, const fs::path& final_path) {
    return ::linkat(AT_FDCWD, temp.path.c_str(), AT_FDCWD, final_path.c_str(), 0) == 0;
}

bool SyncReportFolder(const fs::path& path) {
    return platform::SyncFolder(path.parent_path());
}
