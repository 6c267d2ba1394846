#pragma once
// Drains the meteor queue into stored events; run by the worker thread.
#include <cstdint>
#include <memory>

#include <concurrentqueue.h>

#include "capture/meteor.h"
#include "events/meteor_save_context.h"

using MeteorQueueType = moodycamel::ConcurrentQueue<std::shared_ptr<Simd::Motion::Detector::Meteor>>;

// Filled by the detection threads, drained only by the saver.
extern MeteorQueueType MeteorQueue;

// The last meteor id handed out in this run; worker thread only.
extern int32_t MeteorIdCounter;

// Saves every meteor waiting in the queue, then returns; nothing is thrown.
void SaveQueuedMeteors(MeteorQueueType& queue, const MeteorSaveContext& context);
