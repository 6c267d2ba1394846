/*
 * Keeps one shared read-only mask copy per camera id. Publish swaps the stored pointer instead of
 * editing the old image, so a snapshot already taken with Get stays intact after a later Publish,
 * Erase or Clear.
 */
#include "app/mask_registry.h"

#include <algorithm>

bool MaskSnapshotRegistry::Publish(int32_t camera_id, const Image& mask, uint64_t row_bytes) {
    if (mask.width == 0 || mask.height == 0 || !mask.data) return false;
    const uint64_t stride = AlignedStride(mask.width, ImageFormatGray8);
    // Bounds row_bytes by the aligned stride for this width, so the row copies below stay within a
    // row.
    if (stride < row_bytes) return false;
    auto copy = std::make_shared<Image>(mask.width, mask.height, ImageFormatGray8);
    if (!copy->data) return false;
    for (uint64_t y = 0; y < mask.height; ++y) std::copy_n(mask.Row(y), row_bytes, copy->Row(y));
    std::shared_ptr<const Image> snapshot = std::move(copy);
    // Allocation and copying are done by now, so other threads wait only for the pointer swap.
    std::lock_guard<std::mutex> lock(map_mutex_);
    snapshots_[camera_id] = std::move(snapshot);
    return true;
}

void MaskSnapshotRegistry::Erase(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(map_mutex_);
    snapshots_.erase(camera_id);
}

void MaskSnapshotRegistry::Clear() {
    std::unique_lock<std::mutex> lock(map_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) lock.lock();
    snapshots_.clear();
}

std::shared_ptr<const Image> MaskSnapshotRegistry::Get(int32_t camera_id) {
    std::lock_guard<std::mutex> lock(map_mutex_);
    auto it = snapshots_.find(camera_id);
    return it == snapshots_.end() ? nullptr : it->second;
}

MaskSnapshotRegistry& MaskSnapshots() {
    static MaskSnapshotRegistry registry;
    return registry;
}
