#include "report/report_temporary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "report/report_files.h"

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> TemporaryNameCounter{0};

std::uint64_t ThreadHash() {
    const std::uint32_t id = static_cast<std::uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    std::uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        h ^= (id >> (8 * i)) & 0xFFu;
        h *= 1099511628211ull;
    }
    return h;
}

void CloseDescriptor(TemporaryReportFile& temp) {
    if (temp.fd >= 0) ::close(temp.fd);
    temp.fd = -1;
}

}  // namespace

TemporaryReportFile::~TemporaryReportFile() {
    RemoveTemporaryReportFile(*this);
    CloseDescriptor(*this);
}

bool CreateReportTemporary(TemporaryReportFile& temp, const fs::path& final_path, const TemporaryNameProbe& probe) {
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const std::uint64_t h = ThreadHash();
    const fs::path folder = final_path.parent_path();
    const std::string name = final_path.filename().string();
    for (std::uint64_t i = 0; i < 100; ++i) {
        const std::uint64_t old = TemporaryNameCounter.fetch_add(1);
        const std::uint64_t n = (i << 32) ^ static_cast<std::uint64_t>(now) ^ h ^ old;
        const fs::path candidate = folder / (name + ".tmp." + std::to_string(n));
        if (probe) probe(candidate);
        // Exclusive and without following a link: a name planted by anyone else is passed over.
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        temp.path = candidate;
        temp.created = true;
        temp.fd = fd;
        return true;
    }
    temp.path.clear();
    return false;
}

bool WriteReportBytes(TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size) {
    if (temp.fd < 0) return false;
    if (::ftruncate(temp.fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(temp.fd, bytes + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(temp.fd) == 0;
}

bool TemporaryHoldsExactly(const TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size) {
    struct stat st {};
    if (temp.fd < 0 || ::fstat(temp.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<std::uintmax_t>(st.st_size) != size || size > kReportMaxFileBytes) return false;
    std::vector<std::uint8_t> chunk(std::min<std::size_t>(size, 1 << 20) + 1);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(temp.fd, chunk.data(), std::min(chunk.size() - 1, size - done), off_t(done));
        if (n < 0 && errno == EINTR) continue;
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
    fs::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
