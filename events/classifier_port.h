#pragma once
// The classifier service as the meteor saver uses it. The host's classifier
// is adapted to this; tests use fakes.
#include <cstdint>
#include <vector>

#include "records/meteor.h"
#include "imaging/image.h"

// One classifier box in event-image pixels (class 0 is the meteor class).
struct EventDetection {
    int32_t class_id = 0;
    float confidence = 0.0f;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// The outcome of matching the boxes to the meteor's own box and track.
struct EventDetectionMatch {
    bool accepted = false;
    bool box_valid = false;
    bool geometry_mismatch = false;
    float confidence = 0.0f;
    int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool trajectory_tested = false;
    int32_t margin = 0;
};

// What a detection run gave: boxes, no box at all, or a failure of the
// classifier itself (no model, back-end error).
enum class DetectOutcome { Detections, NoDetection, Failed };

class MeteorClassifier {
public:
    virtual ~MeteorClassifier() = default;
    // Read under the classifier's own lock.
    virtual bool ModelLoaded() = 0;
    // Crop and network input around the box, then detection.
    virtual DetectOutcome Detect(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom,
                                 std::vector<EventDetection>& detections, Image& crop, Image& net_input) = 0;
    // Crop and network input only, with or without a model.
    virtual bool Classify(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom, Image& crop,
                          Image& net_input) = 0;
    virtual EventDetectionMatch Match(const std::vector<EventDetection>& detections,
                                      const Simd::Motion::Detector::Meteor& meteor, float threshold) = 0;
    virtual void Reset() = 0;
};
