#pragma once
// libfaketime for a child process: where Debian puts it, and the environment
// that makes the child read its wall clock from a file the test rewrites
// (the monotonic clock stays real).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fake_time {

// Empty when the library is missing (Debian package libfaketime).
inline std::string Library() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

// `clock_file` holds an offset ("+0", "-3600") or a frozen local time
// ("2026-12-15 05:00:00"), reread on every call.
inline std::vector<std::string> Environment(const std::string& library, const std::string& clock_file) {
    std::vector<std::string> env{"LD_PRELOAD=" + library, "FAKETIME_TIMESTAMP_FILE=" + clock_file,
                                 "FAKETIME_NO_CACHE=1", "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    // The address sanitizer wants its runtime first among the preloaded libraries.
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0");
    return env;
}

}  // namespace fake_time
