#pragma once
// An event's files are written under temporary names in their final folder
// and renamed only once the event's rows are committed, so a kill or a full
// disk never leaves a truncated file under a final name. The temporary of
// "<folder>/<name>" is "<folder>/.vtpart-<name>"; an event kept on disk
// while the database refuses its rows is marked by "<folder>/.vtkept-<base
// name>"; an event written beside the database because the data disk refused
// it when the station stopped is marked by "<held folder>/.vtheld-<base
// name>", which holds the event's folder in the data folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kTempPrefix[] = ".vtpart-";
inline constexpr char kKeptPrefix[] = ".vtkept-";
inline constexpr char kHeldPrefix[] = ".vtheld-";

// A path as UTF-8 text.
std::string PathUtf8(const std::filesystem::path& path);

std::string TempPathFor(const std::string& final_path);
// The final path of a temporary's name; nothing for any other file.
std::optional<std::string> FinalPathOfTemp(const std::filesystem::path& path);
std::string KeptMarkerFor(const std::string& base);
// The event base a marker stands for; nothing for any other file.
std::optional<std::string> BaseOfKeptMarker(const std::filesystem::path& path);
std::string HeldMarkerFor(const std::string& base);
std::optional<std::string> BaseOfHeldMarker(const std::filesystem::path& path);
// The event base of one of its files: without ".roi.png", ".net.png", ".png",
// ".json" or the clip's extension.
std::string EventBaseOf(const std::string& final_path);

// Writes the bytes to the path (replacing a leftover of the same name) and
// flushes them to the disk. 0 on success, else the errno of the failure;
// a failed file is removed. `injected` (test seam) fails the write with it.
int WriteDurable(const std::string& path, const uint8_t* bytes, size_t size, int injected = 0);

// The whole file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Flushes a file written by someone else (the clip exporter) to the disk.
void SyncFile(const std::string& path);

// Flushes the folder's entries, so renames and new files survive a power cut.
void SyncFolder(const std::string& folder);
