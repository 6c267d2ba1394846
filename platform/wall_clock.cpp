/*
 * Returns system-clock time, which can jump when the clock is adjusted.
 */
#include "platform/wall_clock.h"

#include <chrono>

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
