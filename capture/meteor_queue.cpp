#include "capture/meteor_queue.h"

namespace {
// Built during static initialisation so it exists before any camera.
MeteorQueue meteorQueue(20);
}  // namespace

MeteorQueue& GlobalMeteorQueue() {
    return meteorQueue;
}
