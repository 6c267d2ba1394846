/*
 * Keeps one immutable snapshot per camera behind shared pointers, so a reader's copy survives a
 * later replacement or removal. The lock covers only the map access.
 */
#include "astro/calibration_store.h"

#include <utility>

void CalibrationStore::Put(CalibrationSnapshot snapshot) {
    // Allocate outside the lock.
    auto entry = std::make_shared<const CalibrationSnapshot>(std::move(snapshot));
    const std::int32_t key = entry->camera_id;
    std::lock_guard<std::mutex> lock(snapshots_mutex_);
    snapshots_[key] = std::move(entry);
}

// Null means that the camera has no active calibration.
std::shared_ptr<const CalibrationSnapshot> CalibrationStore::Get(std::int32_t camera_id) const {
    std::lock_guard<std::mutex> lock(snapshots_mutex_);
    auto it = snapshots_.find(camera_id);
    if (it == snapshots_.end()) return nullptr;
    return it->second;
}

void CalibrationStore::Erase(std::int32_t camera_id) {
    std::shared_ptr<const CalibrationSnapshot> released;
    {
        std::lock_guard<std::mutex> lock(snapshots_mutex_);
        auto it = snapshots_.find(camera_id);
        if (it == snapshots_.end()) return;
        released = std::move(it->second);
        snapshots_.erase(it);
    }
    // A last reference is dropped here, outside the lock.
}

// Guards against a result computed from an outdated calibration: if a Put has since stored another
// root, the fingerprints differ and the newer entry stays. False leaves the store unchanged.
bool CalibrationStore::Publish(CalibrationSnapshot snapshot, const std::string& expected_root_fingerprint) {
    auto entry = std::make_shared<const CalibrationSnapshot>(std::move(snapshot));
    std::shared_ptr<const CalibrationSnapshot> replaced;
    {
        std::lock_guard<std::mutex> lock(snapshots_mutex_);
        auto it = snapshots_.find(entry->camera_id);
        if (it == snapshots_.end()) return false;
        if (expected_root_fingerprint.empty()) return false;
        if (it->second->root_fingerprint != expected_root_fingerprint) return false;
        if (entry->root_fingerprint != expected_root_fingerprint) return false;
        // `replaced` is declared outside the locked block, so the old snapshot is released after
        // the mutex.
        replaced = std::exchange(it->second, std::move(entry));
    }
    return true;
}
