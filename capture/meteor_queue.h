#pragma once
// The process-wide queue of finished meteors: many producers (detection
// threads, file scans), one consumer (the meteor saver).
#include <memory>

#include "concurrentqueue.h"

#include "records/meteor.h"

using MeteorQueue = moodycamel::ConcurrentQueue<std::shared_ptr<Simd::Motion::Detector::Meteor>>;

// Most meteors a detection thread leaves waiting when it adds one.
constexpr size_t kMeteorQueueBacklog = 16;

// The one queue every camera is given.
MeteorQueue& GlobalMeteorQueue();
