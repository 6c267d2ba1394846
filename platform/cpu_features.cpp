/*
 * Detects the vector extensions once, on first use, and answers each query by combining that fixed
 * result with a process-wide mask that can be swapped at run time.
 */
#include "platform/cpu_features.h"

#include <atomic>

namespace platform {

namespace {

uint32_t Read() {
    uint32_t f = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) f |= kCpuSse2;
    if (__builtin_cpu_supports("sse4.1")) f |= kCpuSse41;
    if (__builtin_cpu_supports("avx2")) f |= kCpuAvx2;
    if (__builtin_cpu_supports("avx512bw")) f |= kCpuAvx512bw;
#endif
    return f;
}

std::atomic<uint32_t> g_mask{kAllCpuFeatures};

}  // namespace

uint32_t CpuFeaturesPresent() {
    static const uint32_t present = Read();
    return present;
}

bool CpuHas(CpuFeature feature) {
    return (CpuFeaturesPresent() & g_mask.load(std::memory_order_relaxed) & feature) != 0;
}

uint32_t SetCpuFeatureMask(uint32_t mask) {
    // The exchange hands back the old mask in one atomic step, so a test can restore it
    // afterwards.
    return g_mask.exchange(mask, std::memory_order_relaxed);
}

}  // namespace platform
