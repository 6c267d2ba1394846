#pragma once
// Event folders and captions use the computer's local time; tests pin it.
#include <cstdlib>
#include <ctime>

inline void UseUtcLocalTime() {
    setenv("TZ", "UTC", 1);
    tzset();
}
