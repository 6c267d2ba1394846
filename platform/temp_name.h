#pragma once
// Names of temporary files: file-name hints reduced to characters that are
// safe on every platform, and the numbers that keep temporaries apart.
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Keeps letters, digits, '.', '-' and '_' of the hint's last path element;
// never gives an empty name or one made of dots only.
std::string SafeTempFileName(const std::string& hint);

// Never the same twice in one process, and unlike the numbers of another
// run, so a leftover or a name planted by someone else is rarely met.
std::uint64_t NextTempNumber();

// The hidden temporary that stands beside `final_path` while it is written:
// ".<name>.tmp.<number>" in the same folder.
std::filesystem::path TempPathBeside(const std::filesystem::path& final_path);

}  // namespace platform
