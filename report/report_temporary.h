#pragma once
// The report's temporaries and final names. A temporary is created
// exclusively beside its final name, written and synced through its own
// descriptor and read back through it; publication is a hard link, which
// never replaces an existing name.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/temp_files.h"

struct TemporaryReportFile {
    std::filesystem::path path;
    bool created = false;  // this call made the file at `path` and still owns it
    int fd = -1;

    TemporaryReportFile() = default;
    TemporaryReportFile(const TemporaryReportFile&) = delete;
    TemporaryReportFile& operator=(const TemporaryReportFile&) = delete;
    // Removes the file while `created`, so every exit path cleans up.
    ~TemporaryReportFile();
};

using TemporaryNameProbe = platform::TempNameProbe;

// A hidden temporary beside the final name, readable by everyone.
bool CreateReportTemporary(TemporaryReportFile& temp, const std::filesystem::path& final_path,
                           const TemporaryNameProbe& probe = {});
// Writes the whole file and syncs it to the disk.
bool WriteReportBytes(TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size);
// Read back through its descriptor, piece by piece, the file holds exactly
// these bytes and no more.
bool TemporaryHoldsExactly(const TemporaryReportFile& temp, const std::uint8_t* bytes, std::size_t size);

// Anything at the path counts, a directory or a dangling link included.
bool ReportPathExists(const std::filesystem::path& p);
bool RemoveTemporaryReportFile(TemporaryReportFile& temp);
bool RemovePublishedReportFile(const std::filesystem::path& p);

// A hard link named `final_path` to the temporary; fails when the name exists.
bool LinkReportFile(const TemporaryReportFile& temp, const std::filesystem::path& final_path);
// Makes the new names in the folder of `path` durable.
bool SyncReportFolder(const std::filesystem::path& path);
