#pragma once
// The long sizes run only with VT_CONSENSUS_BENCH_FULL=1, keeping the smoke
// run short.
#include <cstdlib>
#include <string>

inline bool ConsensusBenchFullRun() {
    const char* full = std::getenv("VT_CONSENSUS_BENCH_FULL");
    return full && std::string(full) == "1";
}
