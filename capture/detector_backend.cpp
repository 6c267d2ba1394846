#include "capture/detector_backend.h"

#include <fmt/format.h>

namespace {

uint64_t ImageBytes(const Image& image) {
    return image.data ? image.height * static_cast<uint64_t>(image.stride < 0 ? -image.stride : image.stride) : 0;
}

}  // namespace

uint64_t FrameMemorySum(const FrameBundleMemory& m) {
    return m.raw + m.gray_owned + m.bgr_owned + m.gray_cache + m.bgr_cache;
}

void AccumulateFrameMemory(const std::shared_ptr<Simd::Motion::vtFrame>& frame, FrameMemoryTally& tally,
                           std::set<const void*>& images, std::set<const void*>& bundles) {
    if (!frame) return;
    tally.frame_refs += 1;
    if (frame->bundle) {
        if (bundles.insert(frame->bundle.get()).second) {
            tally.frame_entries += 1;
            tally.frame_bytes += FrameMemorySum(frame->bundle->MemoryUsage());
        }
    } else if (images.insert(frame.get()).second) {
        tally.frame_entries += 1;
        tally.frame_bytes += ImageBytes(frame->image);
    }
    if (frame->color && images.insert(frame->color.get()).second) {
        tally.frame_entries += 1;
        tally.frame_bytes += ImageBytes(*frame->color);
    }
}

std::string FormatBytes(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double x = static_cast<double>(bytes);
    int unit = 0;
    while (x >= 1024.0 && unit < 4) {
        x /= 1024.0;
        ++unit;
    }
    return unit == 0 ? fmt::format("{:.0f}{}", x, kUnits[unit]) : fmt::format("{:.1f}{}", x, kUnits[unit]);
}
