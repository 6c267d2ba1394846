#pragma once
// The event's still image (per-pixel maximum of its snapshots) and the
// classifier's decision on it.
#include <cstdint>
#include <string>

#include "records/meteor.h"
#include "imaging/image.h"

class MeteorClassifier;
struct MeteorSaveContext;

struct MeteorClassification {
    int32_t decision = -1;  // -1 not classified, 0 rejected, 1 accepted
    float confidence = -1.0f;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    bool box_valid = false;
    Image roi;
    Image net_input;
};

// Colour views when the snapshots have them, else gray. Snapshots whose view
// differs in size or format from the first are passed over. No pixels when
// no snapshot has any.
Image BuildEventImage(const Simd::Motion::Detector::Meteor& meteor);

// The meteor's box, track and pixel measures are in the detector's pixels
// (the snapshots' gray images). When the event image is larger (a colour
// view kept at full size), they are scaled into its pixels here, so the
// classifier, the crops, the sky geometry and the stored rows all use one
// frame. Returns false when nothing needed changing.
bool BringMeteorToImagePixels(Simd::Motion::Detector::Meteor& meteor, const Image& event_image);

// Decision 1 accepted, 0 rejected (no meteor box matched, or no box at all),
// -1 when the classifier itself failed: such an event is kept unclassified.
MeteorClassification ClassifyMeteorEvent(MeteorClassifier* classifier, const Image& event_image,
                                         const Simd::Motion::Detector::Meteor& meteor, float threshold);

// One row of "builtin_classifier.tsv" in the camera's diagnostics folder.
void AppendClassifierDecision(const MeteorSaveContext& context, const Simd::Motion::Detector::Meteor& meteor,
                              const MeteorClassification& classification, const std::string& decision);
