#pragma once
// The astrometry.net index files of one folder, opened with metadata only.
// The list owns its handles and frees each through the library.

#include <cstddef>
#include <string>
#include <vector>

class IndexList {
public:
    IndexList() = default;
    ~IndexList();
    IndexList(IndexList&& other) noexcept;
    IndexList& operator=(IndexList&& other) noexcept;
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;

    std::size_t size() const { return handles_.size(); }
    bool empty() const { return handles_.empty(); }
    // The library's index record (index_t*); owned by the list.
    void* handle(std::size_t i) const { return handles_[i]; }
    std::string path(std::size_t i) const;
    double scale_lower_arcsec(std::size_t i) const;
    double scale_upper_arcsec(std::size_t i) const;

    // Takes ownership of an index record.
    void Append(void* handle);
    // Frees every handle.
    void Clear();

private:
    std::vector<void*> handles_;
};

// Every "*.fits" index file directly in `folder`, largest path first. Not a
// directory (or missing): empty. File-system failures are thrown.
IndexList LoadIndexFolder(const std::string& folder);
