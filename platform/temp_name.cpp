/*
 * Builds temporary names from a cleaned hint or a target's own name, plus a number. The numbers
 * come from a random start for the run and a shared atomic counter, so threads may ask for them at
 * once.
 */
#include "platform/temp_name.h"

#include <atomic>
#include <random>

namespace platform {

namespace {

std::uint64_t RunSalt() {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
}

std::atomic<std::uint64_t> temp_counter{0};

}  // namespace

std::string SafeTempFileName(const std::string& hint) {
    size_t start = hint.find_last_of("/\\");
    std::string name;
    // With both slash kinds as separators, "C:\x\a b.txt" becomes "a_b.txt".
    for (size_t i = start == std::string::npos ? 0 : start + 1; i < hint.size(); ++i) {
        char c = hint[i];
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
        name += safe ? c : '_';
    }
    // Cutting from the front keeps the extension: a 70-character name loses its first 6.
    if (name.size() > 64) name.erase(0, name.size() - 64);
    // An empty name becomes "tmp" and ".." becomes "tmp..", so neither can mean a folder.
    if (name.find_first_not_of('.') == std::string::npos) name = "tmp" + name;
    return name;
}

std::uint64_t NextTempNumber() {
    static const std::uint64_t salt = RunSalt();
    return salt + temp_counter.fetch_add(1);
}

std::filesystem::path TempPathBeside(const std::filesystem::path& final_path) {
    std::filesystem::path name(".");
    name += final_path.filename();
    name += ".tmp." + std::to_string(NextTempNumber());
    return final_path.parent_path() / name;
}

}  // namespace platform
