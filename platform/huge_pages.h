#pragma once
// Large buffers backed by huge pages where the system offers them: a fresh
// buffer then takes one page fault per huge page instead of one per page.
#include <cstddef>

namespace platform {

// The huge page size buffers are rounded to and aligned on.
constexpr size_t kHugePageBytes = size_t(2) << 20;

// Asks for huge pages over [p, p + bytes); p and bytes are multiples of
// kHugePageBytes. A hint: nothing happens where the system has none.
void AdviseHugePages(void* p, size_t bytes);

}  // namespace platform
