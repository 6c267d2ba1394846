#include "platform/huge_pages.h"

namespace platform {

// Large pages need a privilege a station does not hold: no hint here.
void AdviseHugePages(void*, size_t) {}

}  // namespace platform
