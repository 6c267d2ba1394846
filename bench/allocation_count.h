#pragma once
// Counts every operator new in the bench executable (all threads, plug-ins
// included), so a benchmark can report allocations per unit of work.
#include <cstdint>

uint64_t AllocationCount();
