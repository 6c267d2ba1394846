#pragma once
// Test seams of a save: points where a test can stop the process, and a
// file-write fault it can inject. Unset in normal runs.
#include <functional>

enum class SavePoint { BeforeCommit, AfterCommit, DuringClip };

struct SaveHooks {
    std::function<void(SavePoint)> at;
    // The errno the next event-file write fails with; 0 writes normally.
    std::function<int()> write_error;
};
