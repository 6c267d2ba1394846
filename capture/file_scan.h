#pragma once
// The host side of a camera plug-in's file scan: the frame and progress
// callbacks it is given and the guard that turns the caller's cancel flag
// into the cancel word the plug-in reads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "capture/detector_backend.h"

class CamPlugin;

// Handed to OnScanFrame as its user pointer; lives for one Detect call.
// Meteors wait in `open`, sharing the detector's frames, until no later piece
// can join them; when the scan hands them to the saver, they leave then
// (merged and filtered) for `results`, so that a long file holds no more than
// the meteors of its last stretch and those the saver has not yet written.
struct ScanContext {
    CamPlugin* camera = nullptr;
    MeteorPtrList* results = nullptr;
    MeteorPtrList open;
    bool emit = false;         // queue final meteors during the scan
    double final_after = 0.0;  // s past a meteor's end after which no piece joins it
    size_t raw = 0;            // pieces from the detector
    // A gray detector at full size without colour: it gets the gray plane of
    // each frame alone, in `gray_frames`, reused once nothing holds them.
    bool gray_direct = false;
    std::vector<std::shared_ptr<FrameBundle>> gray_frames;
    const double* fps = nullptr;         // the plug-in's fps output
    const int64_t* file_time = nullptr;  // the plug-in's file-time output, Unix seconds
    double base_time = 0.0;
    int64_t frame_index = 0;
    const int32_t* cancel_word = nullptr;  // null without a cancel flag
};

// Watches the caller's cancel flag every 20 ms and raises the cancel word.
struct ScanCancelGuard {
    const std::atomic<bool>* cancel_flag = nullptr;
    alignas(4) int32_t cancel_word = 0;  // read by the plug-in atomically
    std::atomic<bool> stop{false};
    std::thread watchdog;
};

void ScanCancelWatchdog(ScanCancelGuard* guard);

extern "C" void OnScanFrame(void* user, const uint8_t* data, int32_t stride, int32_t width, int32_t height,
                            int32_t format);
// `user` is the address of the caller's progress listener pointer.
extern "C" void OnScanProgress(void* user, float fraction);

// Sorts by start time and joins split pieces (same second flag, within 1 s)
// until a pass joins nothing.
void MergeScanResults(MeteorPtrList& results);

// Sorts `open` by start time and returns how many of its first pieces are
// final at frame time `t`: they end more than `final_after` s before `t`, and
// every later piece starts more than the 1 s merge gap after all of them, so
// merging them alone gives what merging the whole scan would. Pieces that
// follow one another without a 1 s gap would never end such a run: beyond
// kMostOpenPieces the earliest count as final all the same.
constexpr size_t kMostOpenPieces = 16;
size_t FinalScanPieces(MeteorPtrList& open, double t, double final_after);

// Merges `pieces`, drops badly shaped ones when the camera filters shapes,
// gives each its own frames (the scan's own gray frames are kept as they
// are), appends them to the scan's results and, with `enqueue`, to the
// camera's meteor queue.
void SettleScanPieces(ScanContext& scan, MeteorPtrList pieces, bool enqueue);
