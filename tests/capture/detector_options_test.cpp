#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <limits>

#include "capture/builtin_detector_backend.h"
#include "capture/camera_detector_options.h"
#include "tests/support/log_capture.h"

namespace {

struct BufferCase {
    int32_t fps;
    float bufferTime;
    int32_t frameBuffer;
    int32_t trajectoryMax;
};

class CameraBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(CameraBuffer, FrameBufferAndTrajectoryFollowRateAndBufferTime) {
    CameraConfig c;
    c.fps = GetParam().fps;
    c.bufferTime = GetParam().bufferTime;
    const DetectorOptions o = DetectorOptionsFromCamera(c);
    EXPECT_EQ(o.FrameBufferCount, GetParam().frameBuffer);
    EXPECT_EQ(o.TrackingTrajectoryMax, GetParam().trajectoryMax);
}

INSTANTIATE_TEST_SUITE_P(Cases, CameraBuffer,
                         ::testing::Values(BufferCase{25, 1.0f, 25, 75}, BufferCase{30, 0.05f, 3, 60},
                                           BufferCase{60, 2.0f, 60, 180}, BufferCase{0, 1.0f, 30, 90},
                                           BufferCase{-5, 1.0f, 30, 90},
                                           BufferCase{30, std::numeric_limits<float>::quiet_NaN(), 3, 60},
                                           BufferCase{30, std::numeric_limits<float>::infinity(), 60, 180},
                                           BufferCase{30, -1.0f, 3, 60}));

TEST(CameraOptions, CopiesCameraFieldsAndRaisesTheDecayInterval) {
    CameraConfig c;
    c.timeLimit = 7.5f;
    c.speedLimit = 12.0f;
    c.hitAccumDecayInterval = 0;
    c.device = "rtsp://viewer:secret@cam/live";
    c.linkAngleThresh = 45.0f;
    const DetectorOptions o = DetectorOptionsFromCamera(c);
    EXPECT_DOUBLE_EQ(o.DurationLimit, 7.5);
    EXPECT_DOUBLE_EQ(o.PixelSpeedLimit, 12.0);
    EXPECT_EQ(o.hitAccumDecayInterval, 1);
    EXPECT_EQ(o.source, "rtsp://viewer:***@cam/live");
    EXPECT_FLOAT_EQ(o.LinkAngleThreshold, 45.0f);
}

TEST(BuiltinBackend, DurationLimitWarnings) {
    struct Case {
        double limit;
        const char* warning;
    } cases[] = {
        {0.5, "warning|Builtin pending timeLimit 0.500s clamped to 1s"},
        {61.0, "warning|Builtin pending timeLimit 61.000s clamped to 60s"},
        {std::numeric_limits<double>::infinity(), "warning|Builtin pending disabled because timeLimit is non-finite"},
        {0.0, nullptr},
        {10.0, nullptr}};
    for (const Case& c : cases) {
        LogCapture log;
        DetectorOptions o;
        o.DurationLimit = c.limit;
        BuiltinDetectorBackend backend;
        try {
            backend.Configure(o, Image());
        } catch (const std::invalid_argument&) {
            // The detector may refuse the value itself; the warning comes first or not at all.
        }
        std::vector<std::string> warnings = log.With("warning|");
        if (c.warning) {
            ASSERT_EQ(warnings.size(), 1u) << c.limit;
            EXPECT_EQ("warning|" + warnings[0], c.warning);
        } else {
            EXPECT_TRUE(warnings.empty()) << c.limit;
        }
    }
}

TEST(BuiltinBackend, SetOptionReadsSaveColorAndFrameBufferCount) {
    BuiltinDetectorBackend backend;
    backend.Configure(DetectorOptions{}, Image());
    for (auto [value, expected] :
         {std::pair{"1", true}, {"on", true}, {"true", true}, {"0", false}, {"yes", false}, {"True", false}}) {
        backend.save_color = !expected;
        backend.SetOption("SaveColor", value);
        EXPECT_EQ(backend.save_color, expected) << value;
    }
    backend.SetOption("FrameBufferCount", "12abc");
    std::vector<std::string> lines;
    backend.MemoryReport(lines);
    EXPECT_NE(lines[0].find("frame_buffer_limit=12 "), std::string::npos) << lines[0];
    EXPECT_THROW(backend.SetOption("FrameBufferCount", "abc"), std::invalid_argument);
    EXPECT_THROW(backend.SetOption("FrameBufferCount", "99999999999"), std::out_of_range);
    EXPECT_NO_THROW(backend.SetOption("plugin_config", "{not json"));
}

TEST(FormatBytes, WritesBinaryUnitsWithOneDecimalAboveBytes) {
    const std::pair<uint64_t, const char*> cases[] = {{0, "0B"},           {1023, "1023B"},
                                                      {1024, "1.0KiB"},    {1536, "1.5KiB"},
                                                      {1048576, "1.0MiB"}, {uint64_t(1) << 50, "1024.0TiB"}};
    for (auto [n, text] : cases) EXPECT_EQ(FormatBytes(n), text) << n;
}

}  // namespace

namespace {

std::shared_ptr<FrameBundle> GrayFrame(uint8_t value) {
    Image gray(64, 48, ImageFormatGray8);
    for (uint64_t y = 0; y < gray.height; ++y) std::fill_n(gray.Row(y), gray.width, value);
    return std::make_shared<FrameBundle>(std::move(gray), FrameFormat::GRAY8);
}

TEST(BuiltinBackend, ColourSnapshotsBorrowTheBundleAndGrayOnesCopyIt) {
    for (bool saveColor : {true, false}) {
        BuiltinDetectorBackend backend;
        backend.Configure(DetectorOptions{}, Image());
        backend.SetOption("SaveColor", saveColor ? "1" : "0");
        std::shared_ptr<FrameBundle> kept;
        for (int i = 0; i < 3; ++i) {
            auto frame = GrayFrame(uint8_t(20 + i));
            kept = frame;
            EXPECT_TRUE(backend.NextFrame(std::move(frame), 100.0 + i * 0.04).empty());
        }
        // The detector's frame ring holds the last frame: through the bundle
        // itself when borrowing, through its own copy otherwise.
        EXPECT_EQ(kept.use_count() > 1, saveColor) << saveColor;
        EXPECT_TRUE(backend.NextFrame(nullptr, 100.2).empty());  // an empty frame is skipped
        backend.Clear();
        EXPECT_EQ(backend.TrackedObjectCount(), 0u);
        EXPECT_TRUE(backend.Finish().empty());
        EXPECT_EQ(kept.use_count(), 1) << "Clear lets every frame go";
    }
}

}  // namespace
