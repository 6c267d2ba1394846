#pragma once
// AVX2 bodies of the difference-stage kernels; call only where the processor
// has AVX2. Each returns the index where the caller's narrower form resumes.

#include <cstdint>

namespace Simd::Motion::Detector::avx2 {

int64_t DiffMaskMaxRow(const uint8_t* cur, uint8_t* last, const uint8_t* mask, const uint8_t* prev, uint8_t* out,
                       int64_t n);
int64_t PlusMedianRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* out, int64_t n);
int64_t HitMapRow(uint8_t* diff, uint8_t* hit, int64_t n, uint8_t increment, uint8_t decay, uint8_t limit);

}  // namespace Simd::Motion::Detector::avx2
