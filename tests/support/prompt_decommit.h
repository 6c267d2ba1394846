#pragma once
// While one of these lives, the allocator hands freed memory back to the
// system at once instead of keeping it a while for reuse (by default freed
// pages wait 25 ms and freed segments 500 ms). The resident size then shows
// what the process still holds, not when the allocator last tidied up:
// growth measured under it is memory kept, not timing.
#include <mimalloc.h>

class PromptDecommit {
public:
    PromptDecommit()
        : page_delay_(mi_option_get(mi_option_decommit_delay)),
          segment_delay_(mi_option_get(mi_option_segment_decommit_delay)) {
        mi_option_set(mi_option_decommit_delay, 0);
        mi_option_set(mi_option_segment_decommit_delay, 0);
    }
    ~PromptDecommit() {
        mi_option_set(mi_option_decommit_delay, page_delay_);
        mi_option_set(mi_option_segment_decommit_delay, segment_delay_);
    }
    PromptDecommit(const PromptDecommit&) = delete;
    PromptDecommit& operator=(const PromptDecommit&) = delete;

private:
    long page_delay_;
    long segment_delay_;
};
