#pragma once
// Per camera, a private read-only copy of its detection mask, for threads
// that do not own the camera (the meteor saver).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "imaging/image.h"

class MaskSnapshotRegistry {
public:
    // Copies `row_bytes` of each row into an owned aligned Gray8 image and
    // stores it under the id; false (nothing changed) when it cannot.
    bool Publish(int32_t camera_id, const Image& mask, uint64_t row_bytes);
    void Erase(int32_t camera_id);
    void Clear();
    // Empty when the camera has no snapshot.
    std::shared_ptr<const Image> Get(int32_t camera_id);

private:
    std::mutex map_mutex_;  // guards snapshots_
    std::map<int32_t, std::shared_ptr<const Image>> snapshots_;
};

// The process-wide registry.
MaskSnapshotRegistry& MaskSnapshots();
