/*
 * Adapts the host's classifier to the interface the saver calls; it holds only a reference, so
 * that object must outlive the adapter. Images and box limits are handed on as given, and only the
 * box records are translated: x1, y1, x2, y2 on the saver's side are left, top, right, bottom on
 * the host's. Detect turns host boxes into event boxes, and Match turns such boxes back before the
 * host compares them with a meteor.
 */
#include "events/host_classifier.h"

#include "plugins/host/classifier.h"

namespace {

ClassifierDetection ToHost(const EventDetection& d) {
    ClassifierDetection h;
    h.class_id = d.class_id;
    h.confidence = d.confidence;
    h.left = d.x1;
    h.top = d.y1;
    h.right = d.x2;
    h.bottom = d.y2;
    return h;
}

}  // namespace

bool HostClassifier::ModelLoaded() {
    return classifier_.IsLoaded();
}

DetectOutcome HostClassifier::Detect(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom,
                                     std::vector<EventDetection>& detections, Image& crop, Image& net_input) {
    std::vector<ClassifierDetection> boxes;
    // Starts as Failed, so a status left unset is not read as a run without boxes.
    ClassifierDetectStatus status = ClassifierDetectStatus::Failed;
    classifier_.Detect(image, left, top, right, bottom, boxes, crop, net_input, &status);
    if (status == ClassifierDetectStatus::Failed) return DetectOutcome::Failed;
    if (status == ClassifierDetectStatus::NoDetection) return DetectOutcome::NoDetection;
    // Reached only past both early returns: on those the caller's list keeps its old contents.
    detections.clear();
    for (const ClassifierDetection& b : boxes)
        detections.push_back({b.class_id, b.confidence, b.left, b.top, b.right, b.bottom});
    // Detections therefore implies at least one box.
    return detections.empty() ? DetectOutcome::NoDetection : DetectOutcome::Detections;
}

bool HostClassifier::Classify(const Image& image, int64_t left, int64_t top, int64_t right, int64_t bottom, Image& crop,
                              Image& net_input) {
    return classifier_.Classify(image, left, top, right, bottom, crop, net_input);
}

EventDetectionMatch HostClassifier::Match(const std::vector<EventDetection>& detections,
                                          const Simd::Motion::Detector::Meteor& meteor, float threshold) {
    std::vector<ClassifierDetection> boxes;
    boxes.reserve(detections.size());
    for (const EventDetection& d : detections) boxes.push_back(ToHost(d));
    const DetectionMatch m = MatchDetectionToMeteor(boxes, meteor, threshold);
    EventDetectionMatch out;
    out.accepted = m.accepted;
    out.box_valid = m.box_valid;
    out.geometry_mismatch = m.location_rejected;
    out.confidence = m.confidence;
    out.x1 = m.left;
    out.y1 = m.top;
    out.x2 = m.right;
    out.y2 = m.bottom;
    out.trajectory_tested = m.trajectory_checked;
    out.margin = m.margin;
    return out;
}

void HostClassifier::Reset() {
    classifier_.Reset();
}
