/*
 * Merges an event's snapshots into one picture, converts the meteor's measurements to that
 * picture's pixels, lets a classifier judge the result and logs the verdict as a table row. The
 * picture comes first, because scaling compares its size with the detector's gray frame. Scaling
 * belongs before classifying, since the classifier gets the picture together with the meteor's
 * box. The verdict travels in a MeteorClassification, which the logging step reads alongside the
 * meteor. No state is kept here between calls, and only the scaling step changes the meteor.
 */
#include "events/event_image.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "records/app_config.h"
#include "records/frame_bundle.h"
#include "events/classifier_port.h"
#include "events/meteor_save_context.h"
#include "imaging/image_helpers.h"
#include "imaging/pixel_ops.h"

namespace fs = std::filesystem;
using Simd::Motion::Detector::Meteor;

namespace {

const Image* ChosenView(const Simd::Motion::vtFrame& frame) {
    // A camera without colour may still hand an empty colour image: that
    // snapshot is gray, not missing.
    if (frame.color && frame.color->data && frame.color->width && frame.color->height) return frame.color.get();
    // This gray image may itself have no pixels, so the caller has to test the view before using
    // it.
    return &frame.image;
}

// The detector's frame: the first snapshot gray image with pixels.
const Image* DetectorView(const Meteor& meteor) {
    for (const auto& frame : meteor.frames)
        if (frame && frame->image.data && frame->image.width && frame->image.height) return &frame->image;
    return nullptr;
}

// Rounds towards the top left, for the left and top edges. With ScaleUp on the right and bottom
// edges, a scaled box can only grow outwards: at factor 1.5, edges 101 and 111 become 151 and 167,
// not 151.5 and 166.5.
int64_t ScaleDown(int64_t v, double s) {
    return static_cast<int64_t>(std::floor(static_cast<double>(v) * s));
}
int64_t ScaleUp(int64_t v, double s) {
    return static_cast<int64_t>(std::ceil(static_cast<double>(v) * s));
}
// Points have no outward side, so they go to the nearest pixel, with halves away from zero: 101 at
// factor 1.5 is 151.5 and gives 152.
int64_t ScaleNear(int64_t v, double s) {
    return static_cast<int64_t>(std::llround(static_cast<double>(v) * s));
}

// Fifteen significant digits hide binary rounding noise, so 0.1 + 0.2 prints as 0.3. A value with
// ten digits before the point keeps at most five after it.
std::string G15(double v) {
    return fmt::format("{:.15g}", v);
}

}  // namespace

Image BuildEventImage(const Meteor& meteor) {
    Image result;
    for (const auto& frame : meteor.frames) {
        if (!frame) continue;
        const Image* view = ChosenView(*frame);
        if (!view->data || view->width == 0 || view->height == 0) continue;
        // The first usable snapshot fixes the size and format that all later ones must match.
        if (!result.data) {
            result = CopyImage(*view);
            continue;
        }
        if (view->width != result.width || view->height != result.height || view->format != result.format) continue;
        // The row length is given in bytes, so each channel byte is compared on its own: 40 and
        // 200 give 200. In a colour image the result can therefore mix channels from different
        // snapshots.
        BinaryOperation(result.data, result.stride, view->data, view->stride, result.RowBytes(), result.height,
                        BinaryOp::Maximum, result.data, result.stride);
    }
    return result;
}

// Call this once per event. The snapshots keep their size, so a second call would find the same
// difference and scale the measurements again. False also covers the case where either image has
// no pixels, and the meteor is then untouched.
bool BringMeteorToImagePixels(Meteor& meteor, const Image& event_image) {
    const Image* detector = DetectorView(meteor);
    if (!detector || !event_image.data) return false;
    if (detector->width == event_image.width && detector->height == event_image.height) return false;
    const double sx = static_cast<double>(event_image.width) / static_cast<double>(detector->width);
    const double sy = static_cast<double>(event_image.height) / static_cast<double>(detector->height);
    // Empty boxes must skip the rounding, which would give them an area: left and right both 5 at
    // factor 1.5 would become 7 and 8.
    auto scaleRect = [&](Simd::Motion::Detector::MeteorRect& r) {
        if (r.right <= r.left || r.bottom <= r.top) return;  // the empty box stays empty
        r.left = ScaleDown(r.left, sx);
        r.top = ScaleDown(r.top, sy);
        r.right = ScaleUp(r.right, sx);
        r.bottom = ScaleUp(r.bottom, sy);
    };
    scaleRect(meteor.box);
    meteor.beginX = static_cast<int32_t>(ScaleNear(meteor.beginX, sx));
    meteor.beginY = static_cast<int32_t>(ScaleNear(meteor.beginY, sy));
    meteor.endX = static_cast<int32_t>(ScaleNear(meteor.endX, sx));
    meteor.endY = static_cast<int32_t>(ScaleNear(meteor.endY, sy));
    for (auto& point : meteor.trajectory) {
        point.point.x = ScaleNear(point.point.x, sx);
        point.point.y = ScaleNear(point.point.y, sy);
        scaleRect(point.rect);
    }
    // Speed and length are plain numbers without a direction, so neither axis factor fits alone.
    // The mean is exact when both factors are equal; factors 2 and 3 give 2.5.
    const double mean = 0.5 * (sx + sy);
    meteor.pixelSpeed *= mean;
    meteor.length *= mean;
    return true;
}

MeteorClassification ClassifyMeteorEvent(MeteorClassifier* classifier, const Image& event_image, const Meteor& meteor,
                                         float threshold) {
    MeteorClassification result;
    // Without a classifier the defaults stand: decision -1 and confidence -1.
    if (!classifier) return result;
    std::vector<EventDetection> detections;
    Image net;
    const DetectOutcome outcome = classifier->Detect(event_image, meteor.box.left, meteor.box.top, meteor.box.right,
                                                     meteor.box.bottom, detections, result.roi, net);
    // Taken over before the outcome is looked at, so failed and empty detections also keep the
    // network input when there is one.
    if (net.data && net.width && net.height) result.net_input = CopyImage(net);
    if (outcome == DetectOutcome::Failed) {
        // A broken classifier is no verdict on the meteor.
        spdlog::warn("Cam {} : classifier failed, event kept unclassified", meteor.camid);
        // The Classify call below only fills in images, and only if Detect left one of them empty.
        // Its return value is not used, so the decision stays -1.
        result.decision = -1;
        // Kept like an event seen without a model: with its crop and network input.
        if (result.roi.Empty() || result.net_input.Empty())
            classifier->Classify(event_image, meteor.box.left, meteor.box.top, meteor.box.right, meteor.box.bottom,
                                 result.roi, result.net_input);
        return result;
    }
    // An empty list counts as no detection whatever the outcome says. Confidence keeps its default
    // of -1 here.
    if (outcome == DetectOutcome::NoDetection || detections.empty()) {
        spdlog::trace("Yolo detect failed");
        result.decision = 0;
        return result;
    }
    for (const EventDetection& d : detections) spdlog::debug("Cam {} : {}->{}", meteor.camid, d.class_id, d.confidence);
    const EventDetectionMatch match = classifier->Match(detections, meteor, threshold);
    // Match has the final word. Its confidence and box are stored for a rejection too, so a
    // decision of 0 can still carry the values that led to it.
    result.decision = match.accepted ? 1 : 0;
    result.confidence = match.confidence;
    result.left = match.x1;
    result.top = match.y1;
    result.right = match.x2;
    result.bottom = match.y2;
    result.box_valid = match.box_valid;
    if (match.accepted) {
        spdlog::info("Cam {} : classifier meteor confidence {}", meteor.camid, match.confidence);
    } else if (match.geometry_mismatch) {
        spdlog::debug(
            "Cam {} : classifier geometry mismatch at confidence {} (classifier box [{}, {}, {}, {}], builtin box "
            "[{}, {}, {}, {}], margin {}, trajectory checked {})",
            meteor.camid, match.confidence, match.x1, match.y1, match.x2, match.y2, meteor.box.left, meteor.box.top,
            meteor.box.right, meteor.box.bottom, match.margin, match.trajectory_tested ? "true" : "false");
    }
    return result;
}

void AppendClassifierDecision(const MeteorSaveContext& context, const Meteor& meteor,
                              const MeteorClassification& classification, const std::string& decision) {
    try {
        bool enabled = context.diagnostics_enabled;
        std::string dir = context.diagnostics_dir;
        // The context's settings are only the fallback: the first configured camera with the
        // meteor's id replaces both the switch and the folder.
        if (context.app_config) {
            for (const CameraConfig& camera : context.app_config->cameras) {
                if (camera.id != meteor.camid) continue;
                enabled = camera.diagnostics;
                dir = camera.diagnosticsDir;
                break;
            }
        }
        if (!enabled || dir.empty()) return;
        const fs::path folder = fs::u8path(dir);
        fs::create_directories(folder);
        const fs::path file = folder / "builtin_classifier.tsv";
        // The header goes into a missing or empty file only, so rows appended later do not repeat
        // it.
        const bool header = !fs::exists(file) || fs::file_size(file) == 0;
        std::ofstream out(file, std::ios::app);
        if (!out) return;
        if (header) out << "time\tcam_id\tdecision\tlabel\tconf\tleft\ttop\tright\tbottom\tduration\tspeed\tlength\n";
        // The decision column holds the caller's text, while label holds the numeric decision. The
        // box is the meteor's own, not the one matched by the classifier.
        out << G15(meteor.eventTime) << '\t' << meteor.camid << '\t' << decision << '\t' << classification.decision
            << '\t' << G15(static_cast<double>(classification.confidence)) << '\t' << meteor.box.left << '\t'
            << meteor.box.top << '\t' << meteor.box.right << '\t' << meteor.box.bottom << '\t' << G15(meteor.duration)
            << '\t' << G15(meteor.speed) << '\t' << G15(meteor.length) << '\n';
    } catch (const std::exception&) {
        // The table is diagnostics only; saving goes on without it.
    }
}
