/*
 * Holds the times unordered in the first `count` slots; a time noted twice is stored twice, and
 * Take removes one of them by moving the last into its place.
 */
#include "plugins/cam_avstream/corrupt_packets.h"

#include <algorithm>

void CorruptPackets::Note(int64_t pts, int64_t unknown) {
    if (pts == unknown) return;
    if (count < times.size())
        times[count++] = pts;
    else
        *std::min_element(times.begin(), times.end()) = pts;
}

bool CorruptPackets::Take(int64_t pts, int64_t unknown) {
    if (pts == unknown) return false;
    const auto end = times.begin() + static_cast<std::ptrdiff_t>(count);
    const auto found = std::find(times.begin(), end, pts);
    if (found == end) return false;
    *found = times[--count];
    return true;
}
