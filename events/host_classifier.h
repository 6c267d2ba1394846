#pragma once
// The host's classifier service behind the saver's classifier interface.
#include "events/classifier_port.h"

class Classifier;

class HostClassifier : public MeteorClassifier {
public:
    explicit HostClassifier(Classifier& classifier) : classifier_(classifier) {}
    bool ModelLoaded() override;
    // Failed when the service could not run the model (no model or context,
    // a plug-in error); NoDetection only when it ran and found no box.
    DetectOutcome Detect(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom,
                         std::vector<EventDetection>& detections, Image& crop, Image& net_input) override;
    bool Classify(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom, Image& crop,
                  Image& net_input) override;
    EventDetectionMatch Match(const std::vector<EventDetection>& detections,
                              const Simd::Motion::Detector::Meteor& meteor, float threshold) override;
    void Reset() override;

private:
    Classifier& classifier_;
};
