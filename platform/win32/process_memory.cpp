/*
 * Copies the process counters into the shared structure. On failure the figures stay zero.
 */
#include "platform/process_memory.h"

// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

namespace platform {

bool SampleProcessMemory(ProcessMemory* out) {
    if (!out) return false;
    *out = ProcessMemory{};
    PROCESS_MEMORY_COUNTERS_EX counters{};
    // The size tells Windows that this is the extended structure, the one with PrivateUsage.
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof(counters))) {
        return false;
    }
    out->rss = counters.WorkingSetSize;
    out->peak_rss = counters.PeakWorkingSetSize;
    out->private_bytes = counters.PrivateUsage;
    // Windows counts committed memory here, not just pages written to disk, so the figure tracks
    // private_bytes.
    out->swap = counters.PagefileUsage;
    out->faults = counters.PageFaultCount;
    return true;
}

}  // namespace platform
