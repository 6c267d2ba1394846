#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Simd::Motion {

struct vtFrame;

namespace Detector {

// Half-open rectangle (left, top, right, bottom) in detection-image pixels.
struct MeteorRect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
};

struct MeteorPoint {
    int64_t x = 0;
    int64_t y = 0;
};

struct TrajectoryPoint {
    uint8_t flag = 0;
    MeteorRect rect;
    double time = 0.0;
    MeteorPoint point;
    // Taken from the region (or a plug-in's track point) bit for bit;
    // bsum is the summed brightness the saver turns into a magnitude.
    int32_t bmax = 0;
    int32_t bavg = 0;
    int32_t bsum = 0;
    int32_t bcnt = 0;
};

// The one record of a detected meteor; also the row of the meteor table.
struct Meteor {
    bool flag_a = true;
    bool flag_b = false;
    int32_t id = -1;
    int32_t camid = 0;
    int32_t type = 0;
    int32_t group = 0;
    int32_t beginX = 0;
    int32_t beginY = 0;
    int32_t endX = 0;
    int32_t endY = 0;
    float fps = 0.0f;
    double beginRa = 0.0;
    double beginDec = 0.0;
    double endRa = 0.0;
    double endDec = 0.0;
    int32_t showerState = -1;
    int32_t showerIauNo = -1;
    std::string showerCode;
    double showerScore = 0.0;
    double showerSol = 0.0;
    double showerRadiantSep = 0.0;
    double showerRadiantRa = 0.0;
    double showerRadiantDec = 0.0;
    double pixelSpeed = 0.0;
    double magnitude = 99.0;  // 99 means unknown
    double eventTime = 0.0;
    double duration = 0.0;
    double speed = 0.0;
    double length = 0.0;
    std::string picture;
    std::string video;
    // Empty box: left above right, so any real box joined with it wins.
    MeteorRect box{2147483647, 2147483647, -2147483647, -2147483647};
    std::vector<std::shared_ptr<vtFrame>> frames;
    std::vector<TrajectoryPoint> trajectory;
    std::vector<uint8_t> thumbnail;

    Meteor() = default;
    Meteor(const Meteor&) = default;
    Meteor& operator=(const Meteor&) = default;
    Meteor(Meteor&&) noexcept = default;
    Meteor& operator=(Meteor&&) noexcept = default;
};

}  // namespace Detector
}  // namespace Simd::Motion

std::shared_ptr<Simd::Motion::Detector::Meteor> MakeMeteor();
