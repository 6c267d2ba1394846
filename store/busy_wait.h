#pragma once
// How long a busy vt.db (another program holding its lock) is waited for: by
// a save before its event is kept on disk, and by start-up before it gives up.
#include <chrono>

inline constexpr std::chrono::minutes kDatabaseBusyWait{2};
