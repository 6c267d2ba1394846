/*
 * Frames arrive through a static callback that finds its recorder in the user pointer, while a
 * test polls the getters, usually inside WaitFor. One mutex guards the record; the getters take it
 * themselves, so a caller must not already hold it. Only the count, the first arrival time and the
 * resumed list look back past the latest frame.
 */
#pragma once
// What a camera plug-in delivered to its frame callback, as the tests look
// at it, and a bounded wait for a condition.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "plugins/api/plugin_api.h"

struct Frames {
    using Clock = std::chrono::steady_clock;

    std::mutex frames_mutex;  // guards everything below
    int count = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    int format = -1;
    // Replaced at each delivery, so it belongs to the latest frame; -1 until one comes.
    int first_pixel = -1;
    Clock::time_point first_at{};
    Clock::time_point last_at{};
    std::vector<int> resumed;  // which frames carried FRAME_FLAG_RESUMED

    static void OnFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                        int32_t format) {
        auto* self = static_cast<Frames*>(user);
        // Taken before the lock, so that waiting for a reader does not shift the arrival time.
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(self->frames_mutex);
        // Runs before the count goes up, so indices start at 0: a flag on the third frame stores
        // 2.
        if ((format & FRAME_FLAG_RESUMED) != 0) self->resumed.push_back(self->count);
        if (self->count++ == 0) self->first_at = now;
        self->last_at = now;
        self->width = width;
        self->height = height;
        self->stride = stride;
        self->format = format;
        const size_t bytes_per_pixel = format == FRAME_FORMAT_GRAY8 ? 1 : 3;
        self->first_pixel =
            data[static_cast<size_t>(height / 2) * stride + static_cast<size_t>(width / 2) * bytes_per_pixel];
    }
    int Count() {
        std::lock_guard<std::mutex> lock(frames_mutex);
        return count;
    }
    std::vector<int> Resumed() {
        std::lock_guard<std::mutex> lock(frames_mutex);
        return resumed;
    }
    int Width() {
        std::lock_guard<std::mutex> lock(frames_mutex);
        return width;
    }
    // Frames per second between the first and the last delivery.
    double Rate() {
        std::lock_guard<std::mutex> lock(frames_mutex);
        const double seconds = std::chrono::duration<double>(last_at - first_at).count();
        // Counts intervals, not frames: 11 frames over 1 s give 10.
        return count > 1 && seconds > 0 ? (count - 1) / seconds : 0.0;
    }
};

template <class Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A last look catches what came true during the final sleep.
    return pred();
}
