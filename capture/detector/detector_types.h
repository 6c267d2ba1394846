#pragma once
// Records of the built-in detector: regions, tracked objects, chains, track ends.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "records/frame_bundle.h"

namespace Simd::Motion::Detector {

// The most points and object ids a chain keeps.
constexpr size_t kChainPointsMax = 192;
constexpr size_t kChainIdsMax = 16;

struct Meteor;

// Half-open: columns left .. right - 1, rows top .. bottom - 1.
struct Rect {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    int64_t Width() const { return right - left; }
    int64_t Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Object;

struct MovingRegion {
    MovingRegion(uint8_t label, const Rect& rect, int32_t level, double time);
    // As made by the constructor, but the rectangle list and the mask keep their memory.
    void Reset(uint8_t label, const Rect& rect, int32_t level, double time);

    std::vector<Rect> levelRects;
    uint8_t label = 0;
    Rect rect;
    int32_t level = 0;
    double time = 0.0;
    Point point;
    std::weak_ptr<Object> owner;  // the object that took the region in its frame
    int32_t bmax = 0;
    int32_t bavg = 0;
    int64_t bsum = 0;  // 64-bit: a 4K region of bright pixels overflows 32 bits
    int32_t bcnt = 0;
    std::shared_ptr<Image> mask;
    size_t maskCapacity = 0;  // bytes of the mask's buffer, kept when the region is used again
};

enum ObjectState : int32_t { kStatic = 0, kMoving = 1, kConfirmed = 2, kDeleted = 3 };

// Outcome codes kept in Object::reason.
enum ObjectReason : int32_t {
    kReasonNone = 0,
    kReasonRemoved = -1,
    kReasonSpeed = -2,
    kReasonDuration = -3,
    kReasonTooShort = -4,
    kReasonLength = -5,
    kReasonDeviation = -6,
    kReasonBoundingBox = -7,
    kReasonMonotonic = -8,
    kReasonSpeedVariation = -9,
    kReasonChainShape = -10,
    kReasonChainDuration = -11,
    kReasonBottomBoundary = -12,
};

struct Object {
    int32_t id = 0;
    Point position;
    Rect averagedRect;
    Rect boundingRect;
    std::vector<std::shared_ptr<MovingRegion>> trajectory;
    int32_t chainId = -1;
    uint64_t chainSynced = 0;
    bool trackEndRecorded = false;
    int32_t state = kStatic;
    int32_t reason = kReasonNone;
    int64_t startX = 0;
    int64_t startY = 0;
    double startTime = 0.0;
    double lastTime = 0.0;
    bool linear = true;
    int32_t postFrames = 0;
    std::vector<std::shared_ptr<vtFrame>> frames;
};

struct TrackEnd {
    int64_t x = 0;
    int64_t y = 0;
    double endTime = 0.0;
    double startTime = 0.0;
    double dirX = 0.0;
    double dirY = 0.0;
    double speed = 0.0;
    bool dirValid = false;
    Rect rect;
    int32_t chainId = -1;
    bool confirmed = false;
    // The speed over no less than its steps at the usual frame gap, so that
    // frames delivered in a burst do not make it fast; 0 when unknown.
    double pace = 0.0;
};

struct ChainPoint {
    double time = 0.0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t objectId = 0;
    bool operator==(const ChainPoint&) const = default;
};

struct PendingCandidate {
    std::shared_ptr<Meteor> meteor;
    int32_t objectId = 0;
    uint64_t points = 0;
    double centroidDist = 0.0;
    double bboxDiag = 0.0;
    double dev = 0.0;
};

struct MotionChain {
    int32_t id = 0;
    std::vector<ChainPoint> points;
    std::vector<int32_t> objectIds;
    Rect lastRect;
    double lastTime = 0.0;
    double dirX = 0.0;
    double dirY = 0.0;
    double speed = 0.0;
    bool dirValid = false;
    bool ended = false;
    bool ambiguous = false;
    std::vector<PendingCandidate> pending;
    double pendingDeadline = 0.0;
    int32_t parent = -1;
    bool durationPending = false;
    uint64_t staged = 0;
    uint64_t released = 0;
    uint64_t rejected = 0;
    uint64_t overflowReleased = 0;
};

struct ChainEvaluation {
    bool evaluated = false;
    bool suspicious = false;
    bool holdKnown = false;
    bool overHold = false;
    float dev = 0.0f;
    float turn = 0.0f;
    double chainDuration = 0.0;
    double displacement = 0.0;
    double lateral = 0.0;
    double pathLength = 0.0;
    double winding = 0.0;
    uint64_t points = 0;
    uint64_t fragments = 0;
};

struct SearchArea {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    int32_t level = 0;
    // Byte offsets (begin, end) into the ROI mask of the level.
    std::vector<std::pair<int64_t, int64_t>> runs;
};

struct Block {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    int32_t count = 0;
};

}  // namespace Simd::Motion::Detector
