// Device, format and control discovery over the fixture camera's scripted
// listings: what the Camera tab offers, what it changes in the record, when
// it asks the plug-in again and how it survives bad answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "tests/support/log_capture.h"
#include "tests/ui/camera_editor/editor_fixture.h"
#include "ui/camera_editor/editor_state.h"

namespace {

class DiscoveryTest : public CameraEditorFixture {
protected:
    const CaptureDiscoveryState& Caches() { return SharedCameraEditorState().discovery; }
};

std::string Listing(const std::string& devices, const std::string& formats, const std::string& controls = "{}") {
    auto answer = [](const std::string& text) { return R"({"text":)" + nlohmann::json(text).dump() + "}"; };
    return R"({"devices":)" + answer(devices) + R"(,"formats":)" + answer(formats) + R"(,"controls":)" +
           answer(controls) + "}";
}

const char kTwoDevices[] = R"([{"id":"cam-a","name":"Camera A"},{"id":"cam-b","name":"Camera B"}])";
const char kFormats[] =
    R"([{"width":640,"height":480,"fps":30,"format":"YUYV"},{"width":1920,"height":1080,"fps":25,"format":"MJPG"}])";

TEST_F(DiscoveryTest, EdgeCases) {
    struct Case {
        const char* what;
        std::string script;
        CameraConfig start;
        std::string shownDevice;  // combo preview
        std::string device;       // record afterwards
        int width, height, fps;
        std::string format;
        int deviceIndex, formatIndex;
    };
    CameraConfig cam0 = OneShotCamera("cam0");
    CameraConfig empty = OneShotCamera("");
    empty.width = 800;
    empty.height = 600;
    empty.fps = 12;
    empty.format = "GREY";
    empty.exposureAuto = false;
    empty.gain = 9;
    CameraConfig second = OneShotCamera("cam-b");
    second.width = 1920;
    second.height = 1080;
    second.fps = 25;
    second.format = "MJPG";
    CameraConfig unlisted = OneShotCamera("cam-a");
    unlisted.width = 1920;
    unlisted.height = 1080;
    unlisted.fps = 30;
    unlisted.format = "MJPG";
    CameraConfig noFormat = OneShotCamera("cam-a");
    const std::string twice = R"([{"width":1920,"height":1080,"fps":25,"format":"MJPG"},)"
                              R"({"width":1920,"height":1080,"fps":25,"format":"MJPG"}])";
    const std::string sameIds = R"([{"id":"cam-b","name":"first"},{"id":"cam-b","name":"second"}])";
    const Case cases[] = {
        {"empty list keeps the record's device", Listing("[]", "[]"), cam0, "cam0 (not detected)", "cam0", 0, 0, 30, "",
         0, 0},
        {"empty device takes the first and resets the format", Listing(kTwoDevices, kFormats), empty, "Camera A",
         "cam-a", 640, 480, 30, "YUYV", 0, 0},
        {"listed device and format are selected", Listing(kTwoDevices, kFormats), second, "Camera B", "cam-b", 1920,
         1080, 25, "MJPG", 1, 1},
        {"an unlisted format is added", Listing(kTwoDevices, kFormats), unlisted, "Camera A", "cam-a", 1920, 1080, 30,
         "MJPG", 0, 2},
        {"no format takes the first", Listing(kTwoDevices, kFormats), noFormat, "Camera A", "cam-a", 640, 480, 30,
         "YUYV", 0, 0},
        {"equal formats: the last stays", Listing(sameIds, twice), second, "first", "cam-b", 1920, 1080, 25, "MJPG", 0,
         1},
        {"failed listing keeps the record", R"({"devices":{"status":4,"error":"no bus"}})", cam0, "cam0 (not detected)",
         "cam0", 0, 0, 30, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Script(c.script);
        Load(c.start);
        SharedCameraEditorState().discovery = CaptureDiscoveryState{};
        ShowEditor();
        ui.Frame();
        EXPECT_EQ(ValueTextOf("Device"), c.shownDevice);
        EXPECT_EQ(record.device, c.device);
        EXPECT_EQ(record.width, c.width);
        EXPECT_EQ(record.height, c.height);
        EXPECT_EQ(record.fps, c.fps);
        EXPECT_EQ(record.format, c.format);
        EXPECT_EQ(Caches().devices.selected, c.deviceIndex);
        EXPECT_EQ(Caches().formats.selected, c.formatIndex);
        if (c.start.device.empty()) {
            EXPECT_TRUE(record.exposureAuto) << "reset with the format";
            EXPECT_EQ(record.gain, 0);
        }
    }
}

TEST_F(DiscoveryTest, UnlistedFormatIsShownStarred) {
    Script(Listing(kTwoDevices, kFormats));
    CameraConfig c = OneShotCamera("cam-a");
    c.width = 1920;
    c.height = 1080;
    c.format = "MJPG";
    Load(c);
    ShowEditor();
    EXPECT_EQ(ValueTextOf("Format"), "1920x1080 @30fps (MJPG) *");
    EXPECT_TRUE(ui.HasText("1920x1080 @30 fps")) << "the resolution row";
    ASSERT_TRUE(ui.ClickText("1920x1080 @30fps (MJPG) *"));
    ASSERT_TRUE(ui.ClickText("640x480 @30fps (YUYV)"));
    EXPECT_EQ(record.width, 640);
    EXPECT_EQ(record.format, "YUYV");
    EXPECT_EQ(record.device, "cam-a") << "a format pick changes nothing else";
}

TEST_F(DiscoveryTest, PickingADeviceResetsTheCaptureFormat) {
    Script(Listing(kTwoDevices, kFormats));
    CameraConfig c = OneShotCamera("cam-a");
    c.width = 1920;
    c.height = 1080;
    c.fps = 25;
    c.format = "MJPG";
    c.exposureAuto = false;
    c.exposureMs = 40;
    Load(c);
    ShowEditor();
    ASSERT_TRUE(ui.ClickText("Camera A"));
    ASSERT_TRUE(ui.ClickText("Camera A")) << "the same device again";
    EXPECT_EQ(record.format, "MJPG") << "picking the selected device changes nothing";
    ASSERT_TRUE(ui.ClickText("Camera A"));
    ASSERT_TRUE(ui.ClickText("Camera B"));
    ui.Frame();
    EXPECT_EQ(record.device, "cam-b");
    EXPECT_TRUE(record.exposureAuto);
    EXPECT_EQ(record.exposureMs, 10.0);
    EXPECT_EQ(record.width, 640) << "the new device's first format was taken";
}

TEST_F(DiscoveryTest, ListingsAreCachedUntilTheirKeyChanges) {
    Script(Listing(kTwoDevices, kFormats, R"({"gain":{"supported":true,"max":10}})"));
    Load(OneShotCamera("cam-a"));
    ShowEditor();
    EXPECT_EQ(TakeListings(), "DFC");
    ui.Frames(5);
    EXPECT_EQ(TakeListings(), "") << "drawn from the caches";

    std::vector<ImRect> refresh = ui.FindExactText("R");
    ASSERT_EQ(refresh.size(), 2u);
    ui.Click(refresh[0].GetCenter());
    ui.Frame();
    EXPECT_EQ(TakeListings(), "D") << "the device refresh asks for devices only";

    record.id = 99;
    ui.Frame();
    EXPECT_EQ(TakeListings(), "DF") << "a new id lists devices and formats, not controls";

    refresh = ui.FindExactText("R");
    ASSERT_EQ(refresh.size(), 2u);
    ui.Click(refresh[1].GetCenter());
    ui.Frame();
    EXPECT_EQ(TakeListings(), "F") << "the format refresh";

    record.device = "cam-b";
    ui.Frame();
    EXPECT_EQ(TakeListings(), "FC") << "a new device lists its formats and controls";

    // Another editor for another record of the same camera reuses the lists.
    CameraConfig copy = record;
    ui.SetDrawInWindow([&] { DrawCameraConfigEditor(copy, name, device, mask, false, 880.0f, nullptr); });
    ui.Frames(2);
    EXPECT_EQ(TakeListings(), "");
}

TEST_F(DiscoveryTest, EmptyDeviceAsksForNoControls) {
    Script(Listing("[]", "[]", R"({"exposure":{"supported":true,"max":5},"gain":{"supported":true,"max":5}})"));
    Load(OneShotCamera(""));
    ShowEditor();
    EXPECT_EQ(TakeListings(), "DF");
    EXPECT_FALSE(ui.HasText("Exposure (ms)"));
    EXPECT_FALSE(ui.HasText("Gain"));
}

TEST_F(DiscoveryTest, MalformedAnswersAreSkippedWithOneWarning) {
    struct Case {
        const char* what;
        std::string script;
        std::vector<std::string> labels;
        bool exposureRow;
        bool gainRow;
    };
    const Case cases[] = {
        {"wrong elements",
         Listing(R"([1,{"id":5},{"id":"cam-z","name":"Z"},{"id":"cam-y","name":[]}])", "[]"),
         {"Z", "cam0 (not detected)"},
         false,
         false},
        {"not an array", Listing(R"({"id":"cam-z"})", "[]"), {"cam0 (not detected)"}, false, false},
        {"not JSON", Listing("[{", "[]"), {"cam0 (not detected)"}, false, false},
        {"bad control",
         Listing("[]", "[]", R"({"exposure":{"supported":"yes"},"gain":{"supported":true,"max":4}})"),
         {"cam0 (not detected)"},
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Script(c.script);
        Load(OneShotCamera("cam0"));
        SharedCameraEditorState().discovery = CaptureDiscoveryState{};
        ASSERT_NO_THROW(ShowEditor());
        EXPECT_EQ(Caches().devices.labels, c.labels);
        EXPECT_EQ(ui.HasText("Exposure (ms)"), c.exposureRow);
        EXPECT_EQ(ui.HasText("Gain"), c.gainRow);
        const std::vector<std::string> warnings = log.With("warning|");
        if (std::string(c.what) == "not JSON") {
            EXPECT_TRUE(warnings.empty());
        } else {
            ASSERT_EQ(warnings.size(), 1u) << log.Text();
            EXPECT_NE(warnings[0].find("ONESHOT"), std::string::npos) << warnings[0];
            EXPECT_EQ(warnings[0].find("cam-z"), std::string::npos) << "the answer is not logged";
        }
    }
}

TEST_F(DiscoveryTest, FailuresAreLoggedAtDebugLevel) {
    LogCapture log;
    Script(R"({"devices":{"status":4,"error":"bus gone"},"formats":{"status":2},)"
           R"("controls":{"status":4,"error":"cannot open rtsp://u:secret@10.0.0.1/s"}})");
    Load(OneShotCamera("cam0"));
    ShowEditor();
    const std::vector<std::string> debug = log.With("debug|");
    const std::vector<std::string> expected = {
        "Camera device enumeration failed for ONESHOT (status=4, error=bus gone)",
        "Camera format enumeration failed for ONESHOT (status=2)",
        "Camera control enumeration failed for ONESHOT (status=4, error=cannot open rtsp://u:***@10.0.0.1/s)",
    };
    for (const std::string& line : expected)
        EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line << "\n" << log.Text();
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);
}

TEST_F(DiscoveryTest, ExposureFollowsTheDevice) {
    Script(
        Listing("[]", "[]",
                R"({"exposure":{"supported":true,"min":0.1,"max":1000,"step":0.1,"default":33,"auto_supported":false},)"
                R"("gain":{"supported":false}})"));
    CameraConfig c = OneShotCamera("cam0");
    c.exposureMs = 5000;
    c.exposureAuto = true;
    Load(c);
    ShowEditor();
    EXPECT_FALSE(record.exposureAuto) << "no automatic exposure on this device";
    EXPECT_EQ(record.exposureMs, 33.0);
    EXPECT_EQ(ValueTextOf("Exposure (ms)"), "33.000");
    EXPECT_FALSE(ui.HasText("Auto Exposure"));
    EXPECT_EQ(ValueTextOf("Gain"), "Unsupported");

    // The + button steps by the control's step.
    const std::vector<ImRect> plus = ui.FindExactText("+");
    ASSERT_FALSE(plus.empty());
    ui.Click(plus[0].GetCenter());
    EXPECT_NEAR(record.exposureMs, 33.1, 1e-9);
}

TEST_F(DiscoveryTest, GainIsBroughtIntoRangeAndSteppedByTheRoundedStep) {
    struct Case {
        double step;
        int expectedStep;
    };
    for (const Case c : {Case{0, 1}, Case{2.5, 2}, Case{3.5, 4}, Case{1, 1}}) {
        SCOPED_TRACE(c.step);
        Script(Listing("[]", "[]",
                       R"({"gain":{"supported":true,"min":0,"max":100,"default":50,"auto_supported":true,"step":)" +
                           std::to_string(c.step) + "}}"));
        CameraConfig cam = OneShotCamera("cam0");
        cam.gain = 150;
        cam.gainAuto = false;
        Load(cam);
        SharedCameraEditorState().discovery = CaptureDiscoveryState{};
        ShowEditor();
        EXPECT_EQ(record.gain, 50);
        EXPECT_TRUE(ui.HasText("Auto Gain"));
        const std::vector<ImRect> plus = ui.FindExactText("+");
        ASSERT_FALSE(plus.empty());
        ui.Click(plus.back().GetCenter());
        EXPECT_EQ(record.gain, 50 + c.expectedStep);
    }
}

TEST_F(DiscoveryTest, GainBoundsBeyondIntAreClampedBeforeTheConversion) {
    // A plug-in may describe its control with any JSON number.
    Script(Listing("[]", "[]", R"({"gain":{"supported":true,"min":-1e12,"max":1e10,"default":1e11,"step":1e20}})"));
    CameraConfig cam = OneShotCamera("cam0");
    cam.gain = 150;
    cam.gainAuto = false;
    Load(cam);
    ShowEditor();
    EXPECT_EQ(record.gain, 150) << "inside the clamped range, so kept";
    const std::vector<ImRect> plus = ui.FindExactText("+");
    ASSERT_FALSE(plus.empty());
    ui.Click(plus.back().GetCenter());
    EXPECT_EQ(record.gain, 150 + std::numeric_limits<int>::max() / 10);
}

TEST_F(DiscoveryTest, AutomaticGainStillBringsTheValueIntoRange) {
    Script(Listing("[]", "[]", R"({"gain":{"supported":true,"min":0,"max":10,"auto_supported":true}})"));
    CameraConfig cam = OneShotCamera("cam0");
    cam.gain = 40;
    cam.gainAuto = true;
    Load(cam);
    ShowEditor();
    EXPECT_EQ(record.gain, 0) << "the default, clamped";
    EXPECT_TRUE(record.gainAuto);
}

}  // namespace
