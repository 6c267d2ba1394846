/*
 * Passes a memory range to madvise as a huge-page hint and ignores failure.
 */
#include "platform/huge_pages.h"

#include <sys/mman.h>

namespace platform {

void AdviseHugePages(void* p, size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p && bytes) madvise(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

}  // namespace platform
