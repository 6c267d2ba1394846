/*
 * Opens the astrometry.net index files of one folder and keeps their records in a move-only list
 * that frees them through the library. LoadIndexFolder collects and sorts the paths before it
 * loads anything, so the list's order does not depend on how the file system lists its entries.
 * The handles are stored untyped, and the accessors cast them back without checking the position.
 */
#include "solve/index_folder.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include <spdlog/spdlog.h>

extern "C" {
#include <astrometry/index.h>
}

namespace fs = std::filesystem;

namespace {

const index_t& Index(void* handle) {
    return *static_cast<const index_t*>(handle);
}

}  // namespace

IndexList::~IndexList() {
    Clear();
}

IndexList::IndexList(IndexList&& other) noexcept : handles_(std::move(other.handles_)) {
    other.handles_.clear();
}

IndexList& IndexList::operator=(IndexList&& other) noexcept {
    if (this != &other) {
        Clear();
        handles_ = std::move(other.handles_);
        // Assignment leaves a moved-from vector in an unspecified state; a handle still in it
        // would be freed by both lists.
        other.handles_.clear();
    }
    return *this;
}

std::string IndexList::path(std::size_t i) const {
    const index_t& index = Index(handles_[i]);
    const char* name = index.indexfn ? index.indexfn : index.indexname;
    return name ? name : "";
}

double IndexList::scale_lower_arcsec(std::size_t i) const {
    return Index(handles_[i]).index_scale_lower;
}

double IndexList::scale_upper_arcsec(std::size_t i) const {
    return Index(handles_[i]).index_scale_upper;
}

void IndexList::Append(void* handle) {
    if (handle) handles_.push_back(handle);
}

void IndexList::Clear() {
    for (void* h : handles_) index_free(static_cast<index_t*>(h));
    handles_.clear();
}

IndexList LoadIndexFolder(const std::string& folder) {
    IndexList result;
    const fs::path root(folder);
    if (!fs::is_directory(fs::status(root))) return result;

    std::vector<std::string> paths;
    for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
        if (fs::is_directory(entry.status())) continue;
        // Case-sensitive on purpose: backup copies such as ".FITS" stay out.
        if (entry.path().extension() != ".fits") continue;
        const std::string path = entry.path().string();
        if (index_is_file_index(path.c_str())) paths.push_back(path);
    }
    std::sort(paths.begin(), paths.end());
    // Names compare as plain text, so walking back from the end puts "index-9.fits" before
    // "index-10.fits".
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
        index_t* index = index_load(it->c_str(), INDEX_ONLY_LOAD_METADATA, nullptr);
        // A file that fails to load is left out and the rest still load, so the list can be
        // shorter than paths.
        if (!index) continue;
        spdlog::info("[AutoSolve] loaded index: {} (scale {:.1f}-{:.1f}\")", *it, index->index_scale_lower,
                     index->index_scale_upper);
        result.Append(index);
    }
    return result;
}
