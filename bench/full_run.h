#pragma once
// Long sizes run only when the benchmark's variable is set to 1, keeping the
// smoke run short.
#include <cstdlib>
#include <string>

inline bool BenchFullRun(const char* variable) {
    const char* full = std::getenv(variable);
    return full && std::string(full) == "1";
}
