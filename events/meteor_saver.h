#pragma once
// Drains the meteor queue into stored events; run by the worker thread.
#include <cstdint>
#include <memory>

#include "capture/meteor_queue.h"
#include "events/meteor_save_context.h"

// The last meteor id handed out in this run; worker thread only.
extern int32_t MeteorIdCounter;

// Saves every meteor waiting in the queue, then returns; nothing is thrown.
void SaveQueuedMeteors(MeteorQueue& queue, const MeteorSaveContext& context);
