#pragma once
// What the operating system reports about this process's memory.
#include <cstdint>

namespace platform {

// Byte counts; a figure the platform does not give stays 0.
struct ProcessMemory {
    uint64_t rss = 0;            // resident set / working set
    uint64_t peak_rss = 0;       // its high-water mark
    uint64_t private_bytes = 0;  // anonymous resident memory / private commit
    uint64_t swap = 0;           // swapped out / pagefile use
    uint64_t faults = 0;         // page faults so far (a count, not bytes)
};

// Samples the current process; false when the system gives nothing.
bool SampleProcessMemory(ProcessMemory* out);

}  // namespace platform
