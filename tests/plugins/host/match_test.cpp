// Which classifier box confirms a meteor: the geometric test of one box and
// the choice among several.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "plugins/host/classifier.h"

namespace {

using Simd::Motion::Detector::Meteor;

// A diagonal meteor from (100,100) to (200,200), box (100,100)-(200,200): margin 10.
Meteor Diagonal() {
    Meteor m;
    m.box = {100, 100, 200, 200};
    m.beginX = 100;
    m.beginY = 100;
    // The box's right and bottom edges are exclusive, so the last track point inside it is 199.
    m.endX = 199;
    m.endY = 199;
    return m;
}

TEST(OverlapCheck, Cases) {
    Meteor diagonal = Diagonal();
    Meteor point = diagonal;
    point.endX = point.beginX;
    point.endY = point.beginY;
    Meteor big = diagonal;
    big.box = {0, 0, 1000, 50};  // margin capped at 32
    Meteor tiny = diagonal;
    tiny.box = {10, 10, 12, 12};  // margin raised to 8
    Meteor empty = diagonal;
    // Zero width: no box can overlap it, though the margin is still raised to 8.
    empty.box = {5, 5, 5, 9};
    Meteor outside_track = diagonal;
    outside_track.beginX = 50;  // begin lies outside the grown meteor box
    struct Case {
        const char* name;
        const Meteor* meteor;
        ImageRect box;
        OverlapCheck expected;
    };
    // The margin is a tenth of the box size held to 8..32, and it grows the diagonal's box to
    // (90,90)-(210,210). A box that overlaps this must also come near the track, but only if begin
    // and end differ and both lie in the grown box; otherwise the overlap alone decides. In
    // off_track_within_margin the box widened by 10 is (165,130)-(215,170), which the line y = x
    // crosses from 165 to 170. Edges are exclusive: a left edge of 210 misses, 209 overlaps.
    const Case cases[] = {
        {"on_track", &diagonal, {140, 140, 160, 160}, {true, true, 10}},
        // Overlaps the grown box but lies in the corner the diagonal never crosses.
        {"off_track_corner", &diagonal, {175, 95, 205, 115}, {false, true, 10}},
        {"off_track_within_margin", &diagonal, {175, 140, 205, 160}, {true, true, 10}},
        {"far_away", &diagonal, {400, 400, 420, 420}, {false, false, 10}},
        {"touching_grown_edge", &diagonal, {210, 150, 230, 160}, {false, false, 10}},
        {"just_inside_grown_edge", &diagonal, {209, 150, 230, 160}, {false, true, 10}},
        {"equal_begin_end", &point, {175, 95, 205, 115}, {true, false, 10}},
        {"track_leaves_box", &outside_track, {175, 95, 205, 115}, {true, false, 10}},
        {"inverted_box", &diagonal, {160, 160, 140, 140}, {false, false, 10}},
        {"empty_meteor_box", &empty, {0, 0, 20, 20}, {false, false, 8}},
        {"big_meteor", &big, {500, 10, 520, 20}, {true, false, 32}},
        {"tiny_meteor", &tiny, {0, 0, 3, 3}, {true, false, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlapCheck r = CheckOverlap(c.box.left, c.box.top, c.box.right, c.box.bottom, *c.meteor);
        EXPECT_EQ(r.pass, c.expected.pass);
        EXPECT_EQ(r.trajectory_checked, c.expected.trajectory_checked);
        EXPECT_EQ(r.margin, c.expected.margin);
    }
}

ClassifierDetection Det(int32_t cls, float conf, int64_t l, int64_t t, int64_t r, int64_t b) {
    return {cls, conf, l, t, r, b};
}

TEST(MatchDetectionToMeteor, Cases) {
    const Meteor m = Diagonal();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ClassifierDetection on = Det(0, 0.8f, 140, 140, 160, 160);
    // More confident than the box on the track, so choosing by confidence alone would pick the
    // wrong one.
    const ClassifierDetection far = Det(0, 0.9f, 400, 400, 420, 420);
    struct Expected {
        bool accepted, location_rejected, box_valid;
        float confidence;
        int64_t left;
    };
    struct Case {
        const char* name;
        std::vector<ClassifierDetection> detections;
        Expected expected;
    };
    // Only class 0 counts. A box confirms when its confidence is strictly above the threshold and
    // it passes the overlap test. If none confirms, the most confident class 0 box is still
    // reported, and location_rejected is set only when that box was above the threshold. The left
    // edge tells the candidates apart: in tie_keeps_first 141 must win over 142.
    const Case cases[] = {
        {"none", {}, {false, false, false, 0.0f, 0}},
        {"class_one_only", {Det(1, 0.99f, 140, 140, 160, 160)}, {false, false, false, 0.0f, 0}},
        {"on_track", {on}, {true, false, true, 0.8f, 140}},
        {"far_above_threshold", {far}, {false, true, true, 0.9f, 400}},
        // The far box has the higher confidence but the one on the track is chosen.
        {"chosen_over_best", {far, on}, {true, false, true, 0.8f, 140}},
        {"equal_to_threshold", {Det(0, 0.5f, 140, 140, 160, 160)}, {false, false, true, 0.5f, 140}},
        {"below_threshold_best_reported",
         {Det(0, 0.3f, 400, 400, 420, 420), Det(0, 0.4f, 140, 140, 160, 160)},
         {false, false, true, 0.4f, 140}},
        {"nan_confidence_never_confirms", {Det(0, nan, 140, 140, 160, 160)}, {false, false, true, nan, 140}},
        {"tie_keeps_first",
         {Det(0, 0.8f, 141, 140, 160, 160), Det(0, 0.8f, 142, 140, 160, 160)},
         {true, false, true, 0.8f, 141}},
        {"invalid_box_reported", {Det(0, 0.2f, 160, 160, 140, 140)}, {false, false, false, 0.2f, 160}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectionMatch r = MatchDetectionToMeteor(c.detections, m, 0.5f);
        EXPECT_EQ(r.accepted, c.expected.accepted);
        EXPECT_EQ(r.location_rejected, c.expected.location_rejected);
        EXPECT_EQ(r.box_valid, c.expected.box_valid);
        // NaN never compares equal to itself, so EXPECT_EQ would fail even for the right result.
        if (std::isnan(c.expected.confidence))
            EXPECT_TRUE(std::isnan(r.confidence));
        else
            EXPECT_EQ(r.confidence, c.expected.confidence);
        EXPECT_EQ(r.left, c.expected.left);
    }
}

TEST(MatchDetectionToMeteor, ReportsTheTestOfTheReportedBox) {
    const Meteor m = Diagonal();
    // The same box as off_track_corner above: it overlaps the grown box but misses the track, so
    // the margin and the trajectory flag in the match must be those of that overlap test.
    DetectionMatch r = MatchDetectionToMeteor({Det(0, 0.9f, 175, 95, 205, 115)}, m, 0.5f);
    EXPECT_FALSE(r.accepted);
    EXPECT_TRUE(r.location_rejected);
    EXPECT_TRUE(r.trajectory_checked);
    EXPECT_EQ(r.margin, 10);
    EXPECT_EQ(r.top, 95);
    EXPECT_EQ(r.right, 205);
    EXPECT_EQ(r.bottom, 115);
}

}  // namespace
