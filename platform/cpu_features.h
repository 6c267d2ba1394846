#pragma once
// The processor's vector extensions, read once. Kernels choose their path
// through CpuHas; tests narrow the choice with SetCpuFeatureMask so that every
// path runs on any machine.
#include <cstdint>

namespace platform {

enum CpuFeature : uint32_t {
    kCpuSse2 = 1u << 0,
    kCpuSse41 = 1u << 1,
    kCpuAvx2 = 1u << 2,
    kCpuAvx512bw = 1u << 3,
};

// What the processor has, whatever the mask.
uint32_t CpuFeaturesPresent();
// Present features left on by the mask.
bool CpuHas(CpuFeature feature);
// Keeps only the features in `mask` (all by default); returns the mask before.
uint32_t SetCpuFeatureMask(uint32_t mask);

constexpr uint32_t kAllCpuFeatures = ~0u;
// The masks a kernel test runs under: scalar, SSE2, everything present.
constexpr uint32_t kCpuTestMasks[] = {0u, kCpuSse2 | kCpuSse41, kAllCpuFeatures};

}  // namespace platform
