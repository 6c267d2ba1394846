/*
 * Settles where a report's image and JSON go, reads a file whole and judges a PNG by its header.
 * Output paths are taken as given or derived from the event image, then compared as files, not as
 * text, so that no output can replace its source or its twin. Filesystem queries use error codes,
 * so a failed query becomes a plain result instead of an exception.
 */
#include "report/report_files.h"

#include <cstdio>
#include <system_error>

#include "report/astrometry_report_input.h"
#include "report/report_error.h"

namespace fs = std::filesystem;

// Both outputs may already be assigned when this returns false at the last check, so use them
// after true alone.
bool ResolveReportOutputPaths(const AstrometryReportInput& input, fs::path& image_path, fs::path& json_path,
                              std::string* error) {
    const bool has_image = !input.report_image_path.empty();
    const bool has_json = !input.report_json_path.empty();
    if (has_image != has_json) return SetReportError(error, "output image and JSON paths must both be set");
    const fs::path event_path(input.event_image_path);
    if (has_image) {
        image_path = fs::path(input.report_image_path);
        json_path = fs::path(input.report_json_path);
    } else {
        // Drops the last extension and keeps the folder: /n/ev.12.png gives
        // /n/ev.12.astrometry.png. A path ending in a slash has no stem and is refused.
        const std::string stem = event_path.stem().string();
        if (stem.empty()) return SetReportError(error, "invalid event image path");
        image_path = event_path.parent_path() / (stem + ".astrometry.png");
        json_path = event_path.parent_path() / (stem + ".astrometry.json");
    }
    if (SameFilePath(event_path, image_path) || SameFilePath(event_path, json_path) ||
        SameFilePath(image_path, json_path))
        return SetReportError(error, "source and report paths must be distinct");
    return true;
}

// The weakly canonical form resolves links in the part that exists, so it also works for an output
// not yet written.
fs::path NormalizeReportPath(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::weakly_canonical(path, ec);
    if (ec) {
        ec.clear();
        out = fs::absolute(path, ec);
        if (ec) out = path;
    }
    return out.lexically_normal();
}

// Names are compared first because equivalent() can confirm files that exist and no others. It
// adds the cases names miss, such as two hard links to one file.
bool SameFilePath(const fs::path& a, const fs::path& b) {
    if (NormalizeReportPath(a) == NormalizeReportPath(b)) return true;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

bool ReportDirectoryExists(const fs::path& path) {
    fs::path folder = path.parent_path();
    // A bare file name has an empty parent, which means the current directory.
    if (folder.empty()) folder = ".";
    std::error_code ec;
    const bool is_dir = fs::is_directory(folder, ec);
    return !ec && is_dir;
}

// On a failure after the open, bytes may hold a zero-padded part of the file, so the result must
// be checked before use.
int ReadFileExact(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || ec) return kReadFileFailed;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) return kReadFileFailed;
    // Tested before the buffer is allocated; a file of exactly the limit passes.
    if (size > kReportMaxFileBytes) return kReadFileTooLarge;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return kReadFileFailed;
    bytes.assign(static_cast<std::size_t>(size), 0);
    const std::size_t got = size == 0 ? 0 : std::fread(bytes.data(), 1, bytes.size(), f);
    std::uint8_t extra = 0;
    // A file that grew since its size was read is not taken as read.
    const bool at_end = got == bytes.size() && std::fread(&extra, 1, 1, f) == 0 && std::feof(f);
    std::fclose(f);
    return at_end ? kReadFileOk : kReadFileFailed;
}

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
    // Widened before shifting, since a byte of 0x80 or more shifted by 24 would not fit a signed
    // int.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

bool BitDepthAllowed(std::uint8_t colour_type, std::uint8_t depth) {
    switch (colour_type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default:
            return false;
    }
}

}  // namespace

int CheckPngHeader(const std::vector<std::uint8_t>& bytes, std::int32_t width, std::int32_t height) {
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // 8 signature bytes, then the IHDR chunk: 4 length, 4 type, 13 data, 4 checksum.
    if (bytes.size() < 33) return kPngHeaderInvalid;
    const std::uint8_t* p = bytes.data();
    for (int i = 0; i < 8; ++i)
        if (p[i] != kSignature[i]) return kPngHeaderInvalid;
    if (BigEndian32(p + 8) != 13 || p[12] != 'I' || p[13] != 'H' || p[14] != 'D' || p[15] != 'R')
        return kPngHeaderInvalid;
    const std::uint32_t w = BigEndian32(p + 16);
    const std::uint32_t h = BigEndian32(p + 20);
    if (w == 0 || h == 0) return kPngHeaderInvalid;
    if (!BitDepthAllowed(p[25], p[24])) return kPngHeaderInvalid;
    if (p[26] != 0 || p[27] != 0 || p[28] > 1) return kPngHeaderInvalid;
    // 16384 x 4096 is exactly 67108864 and passes; one more row fails. This precedes the size
    // comparison, so an oversized picture reports the limit even when it matches.
    if (w > 16384 || h > 16384 || std::uint64_t(w) * h > 67108864u) return kPngHeaderOverLimits;
    if (std::int64_t(w) != width || std::int64_t(h) != height) return kPngHeaderOtherSize;
    return kPngHeaderFits;
}
