/*
 * Fills the memory figures from /proc/self/status and the fault count from getrusage. Only the
 * first decides the result.
 */
#include "platform/process_memory.h"

#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "platform/process_memory_status.h"

namespace platform {

bool SampleProcessMemory(ProcessMemory* out) {
    if (!out) return false;
    *out = ProcessMemory{};
    std::ifstream file("/proc/self/status");
    std::stringstream text;
    text << file.rdbuf();
    // An unreadable file leaves the text empty, which parses to false; faults may still be set.
    bool ok = ParseProcStatus(text.str(), out);
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) {
        out->faults = static_cast<uint64_t>(usage.ru_minflt) + static_cast<uint64_t>(usage.ru_majflt);
    }
    return ok;
}

}  // namespace platform
