/*
 * Owns a uniquely named directory under the system's temporary path for as long as the object
 * lives; copying is disabled because two owners would delete the same folder.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vt_store_XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable buffer.
        path_ = mkdtemp(pattern.data());
    }
    ~TempFolder()
    {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};
