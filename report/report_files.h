#pragma once
// Output names of a report and the reading of its event image.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct AstrometryReportInput;

// Files over this size are refused: the event image, the PNG and the JSON text.
constexpr std::uintmax_t kReportMaxFileBytes = 536870912;

// Final image and JSON paths: as given, or derived from the event image's
// stem. False with the message set when they are incomplete or not distinct.
bool ResolveReportOutputPaths(const AstrometryReportInput& input, std::filesystem::path& image_path,
                              std::filesystem::path& json_path, std::string* error);

// Weakly canonical, else absolute, else unchanged; then lexically normal.
std::filesystem::path NormalizeReportPath(const std::filesystem::path& path);
bool SameFilePath(const std::filesystem::path& a, const std::filesystem::path& b);
bool ReportDirectoryExists(const std::filesystem::path& path);

enum ReadFileResult : int { kReadFileOk = 0, kReadFileFailed = 1, kReadFileTooLarge = 2 };
int ReadFileExact(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

enum PngHeaderResult : int {
    kPngHeaderFits = 0,
    kPngHeaderInvalid = 1,
    kPngHeaderOtherSize = 2,
    kPngHeaderOverLimits = 3,
};
int CheckPngHeader(const std::vector<std::uint8_t>& bytes, std::int32_t width, std::int32_t height);
