#pragma once
// A tiny check harness for test programs of the cross build, which run
// under wine where GoogleTest is not available.
#include <cstdio>

namespace mini_check {
inline int& Failures() {
    static int failures = 0;
    return failures;
}
}  // namespace mini_check

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            std::printf("%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #cond); \
            ++mini_check::Failures();                                            \
        }                                                                        \
    } while (0)

// Prints the closing line and gives main's exit code.
inline int CheckSummary(int checks_run) {
    int failed = mini_check::Failures();
    std::printf("%d passed, %d failed\n", checks_run - failed, failed);
    return failed == 0 ? 0 : 1;
}
