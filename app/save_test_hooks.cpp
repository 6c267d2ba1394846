/*
 * Turns an environment variable into a save hook that kills the process at a chosen point.
 */
#include "app/save_test_hooks.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/paths.h"

namespace {

std::optional<SavePoint> PointNamed(const std::string& name) {
    if (name == "before_commit") return SavePoint::BeforeCommit;
    if (name == "after_commit") return SavePoint::AfterCommit;
    if (name == "during_clip") return SavePoint::DuringClip;
    return std::nullopt;
}

}  // namespace

const SaveHooks* SaveHooksFromEnvironment() {
    static SaveHooks hooks;  // used by the worker thread only
    // Runs once, so later changes to the variable have no effect.
    static const bool set = [] {
        const std::optional<std::string> value = platform::GetEnv("VT_TEST_KILL_AT");
        if (!value) return false;
        const size_t colon = value->find(':');
        const std::optional<SavePoint> point = PointNamed(value->substr(0, colon));
        if (!point) return false;
        // "after_commit:3" kills at the third commit. A count that is not a number reads as 0 and
        // fires at the first, like 1.
        const int nth = colon == std::string::npos ? 1 : std::atoi(value->c_str() + colon + 1);
        hooks.at = [point = *point, nth, seen = 0](SavePoint at) mutable {
            // `seen` counts matching points only. SIGKILL cannot be caught, so no destructor or
            // buffer flush runs.
            if (at == point && ++seen >= nth) std::raise(SIGKILL);
        };
        return true;
    }();
    return set ? &hooks : nullptr;
}
