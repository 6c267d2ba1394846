#pragma once
// How long a save waits for a busy vt.db (another program holding its lock)
// before its event is kept on disk.
#include <chrono>

inline constexpr std::chrono::minutes kDatabaseBusyWait{2};
