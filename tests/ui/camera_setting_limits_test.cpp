// Each floor that limits a camera setting, at and just past each of its
// limits: the settings file and the apply path refuse, the editor and the
// camera mapping clamp, the detector refuses. The floors differ on purpose
// (the editor keeps at least one object, the detector takes zero).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "app/camera_config_files.h"
#include "capture/camera_detector_options.h"
#include "capture/detector/detector_options.h"
#include "records/camera_ranges.h"
#include "tests/support/temp_dir.h"
#include "ui/camera_editor/detector_tabs.h"

namespace {

// Both ends of the type stand in the tables next to the real limits, because a clamp that adds or
// negates before comparing would overflow at these two values.
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row of the clamp table. The member pointer lets a single loop write and read back whichever
// setting the row names, so a new int32_t limit needs rows and no new code.
struct IntCase {
    int32_t CameraConfig::*field;
    const char* name;
    int32_t given;
    int32_t kept;
};

TEST(CameraSettingLimits, EditorClampsWhatIsTyped) {
    using C = CameraConfig;
    // Zero is a value of its own for motionChainLimit: 0 stays 0, but 1 to 31 rise to 32 and
    // anything above 1024 drops to 1024. A plain clamp to 32..1024 would break the 0 row, and a
    // clamp to 0..1024 would break the row for 1.
    const IntCase cases[] = {
        {&C::objectsLimit, "objectsLimit", kIntMin, 1},
        {&C::objectsLimit, "objectsLimit", 0, 1},
        {&C::objectsLimit, "objectsLimit", 1, 1},
        {&C::objectsLimit, "objectsLimit", kIntMax, kIntMax},
        {&C::motionChainLimit, "motionChainLimit", kIntMin, 0},
        {&C::motionChainLimit, "motionChainLimit", -1, 0},
        {&C::motionChainLimit, "motionChainLimit", 0, 0},
        {&C::motionChainLimit, "motionChainLimit", 1, 32},
        {&C::motionChainLimit, "motionChainLimit", 31, 32},
        {&C::motionChainLimit, "motionChainLimit", 32, 32},
        {&C::motionChainLimit, "motionChainLimit", 1024, 1024},
        {&C::motionChainLimit, "motionChainLimit", 1025, 1024},
        {&C::motionChainLimit, "motionChainLimit", kIntMax, 1024},
        {&C::hitAccumIncrement, "hitAccumIncrement", -1, 0},
        {&C::hitAccumIncrement, "hitAccumIncrement", 0, 0},
        {&C::hitAccumIncrement, "hitAccumIncrement", kIntMax, kIntMax},
        {&C::hitAccumDecay, "hitAccumDecay", -1, 0},
        {&C::hitAccumDecay, "hitAccumDecay", 0, 0},
        {&C::hitAccumDecay, "hitAccumDecay", kIntMax, kIntMax},
        {&C::hitAccumDecayInterval, "hitAccumDecayInterval", kIntMin, 1},
        {&C::hitAccumDecayInterval, "hitAccumDecayInterval", 0, 1},
        {&C::hitAccumDecayInterval, "hitAccumDecayInterval", 1, 1},
        {&C::hitAccumDecayInterval, "hitAccumDecayInterval", kIntMax, kIntMax},
        {&C::hitSuppressThreshold, "hitSuppressThreshold", 0, 1},
        {&C::hitSuppressThreshold, "hitSuppressThreshold", 1, 1},
        {&C::hitSuppressThreshold, "hitSuppressThreshold", 255, 255},
        {&C::hitSuppressThreshold, "hitSuppressThreshold", 256, 255},
        // Limited by no tab: kept as typed.
        {&C::brightThreshold, "brightThreshold", 999, 999},
    };
    for (const IntCase& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(k.given));
        CameraConfig c;
        c.*k.field = k.given;
        // Both clamps run on every row, so a row need not say which of them owns the field, and a
        // second clamp that altered the first one's result would show up too.
        ApplyDetectionLimits(c);
        ApplyTrackingLimits(c);
        EXPECT_EQ(c.*k.field, k.kept);
    }
    // The heading tolerance has a top only; NaN passes as it is.
    const std::pair<float, float> headings[] = {{180.0f, 180.0f}, {180.5f, 180.0f}, {kInf, 180.0f},
                                                {-1.0f, -1.0f},   {-kInf, -kInf},   {kNaN, kNaN}};
    for (auto [given, kept] : headings) {
        SCOPED_TRACE(given);
        CameraConfig c;
        c.motionChainHeadingTol = given;
        ApplyDetectionLimits(c);
        // NaN is unequal even to itself, so EXPECT_EQ would fail on a NaN that was kept correctly.
        if (std::isnan(kept)) {
            EXPECT_TRUE(std::isnan(c.motionChainHeadingTol));
        } else {
            EXPECT_EQ(c.motionChainHeadingTol, kept);
        }
    }
}

TEST(CameraSettingLimits, CameraMappingClampsTheDecayIntervalAndTheBuffer) {
    // The editor's clamps are not called here, so the mapping itself has to turn 0 and below into
    // 1. Values typed in the editor are not the only way into a CameraConfig.
    const std::pair<int32_t, int32_t> intervals[] = {{kIntMin, 1}, {0, 1}, {1, 1}, {2, 2}, {kIntMax, kIntMax}};
    for (auto [given, kept] : intervals) {
        CameraConfig c;
        c.hitAccumDecayInterval = given;
        EXPECT_EQ(DetectorOptionsFromCamera(c).hitAccumDecayInterval, kept) << given;
    }
    // At one frame a second the buffer time is the frame count, cut toward zero.
    const std::pair<float, int32_t> buffers[] = {{-kInf, 3},   {2.99f, 3},  {3.0f, 3},  {3.99f, 3}, {60.0f, 60},
                                                 {60.99f, 60}, {61.0f, 60}, {kInf, 60}, {kNaN, 3}};
    // The frame count is held to 3..60: 2.99 s cuts to 2 and rises to 3, while 61 s drops to 60.
    // C++ leaves the conversion of NaN or an infinity to an integer undefined, so the mapping has
    // to settle those rows before it converts.
    for (auto [seconds, frames] : buffers) {
        CameraConfig c;
        c.fps = 1;
        c.bufferTime = seconds;
        EXPECT_EQ(DetectorOptionsFromCamera(c).FrameBufferCount, frames) << seconds;
    }
    // The objects limit passes through unlimited.
    CameraConfig c;
    // A negative limit reaches the detector options unchanged, and ValidateDetectorOptions is what
    // refuses it, as the next test shows. Clamping it in the mapping would hide the bad value from
    // that check.
    c.objectsLimit = -1;
    EXPECT_EQ(DetectorOptionsFromCamera(c).objectsLimit, -1);
}

TEST(CameraSettingLimits, DetectorRefusesANegativeObjectsLimit) {
    // Only objectsLimit is changed, so the two accepted rows also depend on default
    // DetectorOptions passing validation in every other field.
    const std::pair<int32_t, bool> cases[] = {{kIntMin, false}, {-1, false}, {0, true}, {kIntMax, true}};
    for (auto [given, taken] : cases) {
        DetectorOptions o;
        o.objectsLimit = given;
        if (taken) {
            EXPECT_NO_THROW(ValidateDetectorOptions(o)) << given;
        } else {
            EXPECT_THROW(ValidateDetectorOptions(o), std::invalid_argument) << given;
        }
    }
}

// The refuse range of every numeric setting a file carries, as the reader
// and the apply path hold it.
struct FileRange {
    const char* key;
    // Both ends belong to the range and are accepted. A double holds every whole limit in the
    // table exactly, including 4294967295, which an int32_t could not.
    double min;
    double max;
    double step;  // just past an end: 1 for whole numbers
};

TEST(CameraSettingLimits, SettingsFileRefusesJustPastEachEnd) {
    // The file accepts more than the editor keeps: objects_limit 0 is read here but becomes 1 in
    // the editor, and hit_suppress_threshold 65535 is read but becomes 255.
    const FileRange ranges[] = {
        {"width", 0, 65535, 1},
        {"height", 0, 65535, 1},
        {"fps", 0, 1000, 1},
        {"exposure_ms", 0, 3600000, 0.5},
        {"gain", -1000000, 1000000, 1},
        {"denoise", -65535, 65535, 1},
        {"max_detect_size", 0, 65535, 1},
        {"bright_threshold", 0, 255, 1},
        {"region_width_thresh", 0, 65535, 1},
        {"objects_limit", 0, 65535, 1},
        {"motion_chain_limit", 0, 65535, 1},
        {"motion_chain_heading_tol", -360, 360, 0.5},
        {"skip", 0, 4294967295.0, 1},
        {"speed_limit", -1e6, 1e6, 0.5},
        {"min_length", -1e6, 1e6, 0.5},
        {"min_aspect_ratio", -1e6, 1e6, 0.5},
        {"accum_frames", 0, 1000, 1},
        {"adaptive_thresh_k", -1000, 1000, 0.5},
        {"max_deviation_ratio", -1e6, 1e6, 0.5},
        {"bbox_dominance", -1e6, 1e6, 0.5},
        {"bbox_min_ratio", -1e6, 1e6, 0.5},
        {"monotonic_max_backtrack", -1e6, 1e6, 0.5},
        {"speed_cv_max", -1e6, 1e6, 0.5},
        {"persistence_angle_tol", -360, 360, 0.5},
        {"hit_accum_increment", 0, 65535, 1},
        {"hit_accum_decay", 0, 65535, 1},
        {"hit_accum_decay_interval", 0, 1000000, 1},
        {"hit_suppress_threshold", 0, 65535, 1},
        {"time_limit", 0, 3600, 0.5},
        {"link_angle_thresh", -360, 360, 0.5},
        {"downscale", 0, 64, 0.5},
        {"time_delay", -86400, 86400, 0.5},
        {"buffer_time", 0, 3600, 0.5},
        {"fovHorizDeg", 0, 360, 0.5},
        {"fovVertDeg", 0, 360, 0.5},
        {"azimuthDeg", -360, 360, 0.5},
        {"elevationDeg", -90, 90, 0.5},
    };
    TempDir dir;
    const std::string path = dir / "camera.config";
    for (const FileRange& r : ranges) {
        // Each key gives four files. For width they hold -1 (refused), 0 and 65535 (taken) and
        // 65536 (refused).
        const std::pair<double, bool> values[] = {
            {r.min - r.step, false}, {r.min, true}, {r.max, true}, {r.max + r.step, false}};
        for (auto [value, taken] : values) {
            SCOPED_TRACE(std::string(r.key) + " " + std::to_string(value));
            // Whole-number settings are written as JSON integers, so the file says 65536 and not
            // 65536.0, and a refusal comes from the range rather than the number's type. The cast
            // needs 64 bits because skip is tried at 4294967296.
            nlohmann::json number = r.step == 1 ? nlohmann::json(static_cast<int64_t>(value)) : nlohmann::json(value);
            nlohmann::json root;
            // Width and height sit one level deeper, under camera.resolution. Only the chosen
            // branch of the conditional runs, so the other keys produce a file with no resolution
            // object, and each file carries a single setting.
            const bool inResolution = std::string(r.key) == "width" || std::string(r.key) == "height";
            (inResolution ? root["camera"]["resolution"] : root["camera"])[r.key] = number;
            // The stream is a temporary that closes at the end of the statement, so the text is on
            // disk before the reader opens the same path.
            std::ofstream(path, std::ios::trunc) << root.dump();
            CameraConfig camera;
            std::string error;
            EXPECT_EQ(ReadCameraConfigFile(path, camera, nullptr, false, &error), taken) << error;
            if (!taken) {
                // Searching backwards from position 0 can match only at the start, so this checks
                // the prefix and leaves the wording after it free. It also proves that the refusal
                // was about this key and its range, not a parse error.
                EXPECT_EQ(error.rfind(std::string("key \"") + r.key + "\" out of range: ", 0), 0u) << error;
            }
        }
    }
}

}  // namespace
