// The editor's frame: its tabs, the limits it enforces, the path rows, two
// editors at once, stream passwords, type pickers and the help of every
// label it draws.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "app/services.h"
#include "capture/redact_url.h"
#include "tests/support/log_capture.h"
#include "tests/ui/camera_editor/editor_fixture.h"
#include "ui/camera_editor/camera_help_table.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/type_pickers.h"
#include "ui/translation.h"

namespace {

class EditorTest : public CameraEditorFixture {
protected:
    EditorTest() { Script(R"({"devices":{"text":"[]"},"formats":{"text":"[]"}})"); }
};

TEST_F(EditorTest, TabsAndTheNotFirstFlag) {
    Load(OneShotCamera("cam0"));
    ShowEditor();
    EXPECT_FALSE(nonFirstTab);
    for (const char* tab : {"Detection", "Image", "Tracking", "Output", "Calibration", "Recalibration"}) {
        ASSERT_TRUE(OpenTab(tab)) << tab;
        EXPECT_TRUE(nonFirstTab) << tab;
    }
    ASSERT_TRUE(OpenTab("Camera"));
    EXPECT_FALSE(nonFirstTab);

    ShowEditor(true);
    EXPECT_FALSE(ui.HasText("Camera"));
    EXPECT_FALSE(ui.HasText("Calibration"));
    EXPECT_FALSE(ui.HasText("Recalibration"));
    ASSERT_TRUE(OpenTab("Detection"));
    EXPECT_FALSE(nonFirstTab) << "Detection is the first tab of the file layout";
    ASSERT_TRUE(OpenTab("Output"));
    EXPECT_TRUE(nonFirstTab);
    EXPECT_TRUE(ui.HasText("Mask"));
    EXPECT_TRUE(ui.HasText("Color"));
    EXPECT_TRUE(ui.HasText("Open"));
    EXPECT_FALSE(ui.HasText("Make")) << "no live camera to capture from";
    EXPECT_FALSE(ui.HasText("Video Exporter"));
}

TEST_F(EditorTest, NameIsStoredWhenTheFieldIsLeft) {
    Load(OneShotCamera("cam0"));
    ShowEditor();
    ASSERT_TRUE(ui.ClickText("roof"));
    ui.PressKey(GLFW_KEY_END);
    ui.TypeText("top");
    ui.Frames(2);
    EXPECT_EQ(record.name, "roof") << "still typing";
    ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(record.name, "rooftop");
}

TEST_F(EditorTest, TypedValuesAreLimited) {
    struct Case {
        const char* tab;
        const char* label;
        std::string typed;
        std::function<double(const CameraConfig&)> field;
        double stored;
    };
    auto recal = [](auto member) {
        return [member](const CameraConfig& c) { return static_cast<double>(c.auto_recalibration.*member); };
    };
    const Case cases[] = {
        {"Detection", "ObjectsLimit", "-3", [](const CameraConfig& c) { return c.objectsLimit; }, 1},
        {"Detection", "motionChainLimit", "-5", [](const CameraConfig& c) { return c.motionChainLimit; }, 0},
        {"Detection", "motionChainLimit", "0", [](const CameraConfig& c) { return c.motionChainLimit; }, 0},
        {"Detection", "motionChainLimit", "10", [](const CameraConfig& c) { return c.motionChainLimit; }, 32},
        {"Detection", "motionChainLimit", "5000", [](const CameraConfig& c) { return c.motionChainLimit; }, 1024},
        {"Detection", "motionChainLimit", "500", [](const CameraConfig& c) { return c.motionChainLimit; }, 500},
        {"Detection", "motionChainHeadingTol", "270", [](const CameraConfig& c) { return c.motionChainHeadingTol; },
         180},
        {"Detection", "motionChainHeadingTol", "-1", [](const CameraConfig& c) { return c.motionChainHeadingTol; }, -1},
        {"Tracking", "hitSuppressThreshold", "0", [](const CameraConfig& c) { return c.hitSuppressThreshold; }, 1},
        {"Tracking", "hitSuppressThreshold", "300", [](const CameraConfig& c) { return c.hitSuppressThreshold; }, 255},
        {"Tracking", "hitAccumDecayInterval", "0", [](const CameraConfig& c) { return c.hitAccumDecayInterval; }, 1},
        {"Tracking", "hitAccumIncrement", "-2", [](const CameraConfig& c) { return c.hitAccumIncrement; }, 0},
        {"Calibration", "Azimuth", "-5", [](const CameraConfig& c) { return c.azimuthDeg; }, 0},
        {"Calibration", "Azimuth", "0", [](const CameraConfig& c) { return c.azimuthDeg; }, 0},
        {"Calibration", "Azimuth", "360", [](const CameraConfig& c) { return c.azimuthDeg; }, 360},
        {"Calibration", "Azimuth", "400", [](const CameraConfig& c) { return c.azimuthDeg; }, 360},
        {"Calibration", "Elevation", "-100", [](const CameraConfig& c) { return c.elevationDeg; }, -90},
        {"Calibration", "Elevation", "95", [](const CameraConfig& c) { return c.elevationDeg; }, 90},
        {"Calibration", "Elevation", "-90", [](const CameraConfig& c) { return c.elevationDeg; }, -90},
        {"Calibration", "Elevation", "90", [](const CameraConfig& c) { return c.elevationDeg; }, 90},
        {"Recalibration", "Final radius (px)", "20", recal(&EventRecalibrationConfig::final_radius_px), 12},
        {"Recalibration", "Min candidates", "1", recal(&EventRecalibrationConfig::min_candidates), 3},
        {"Recalibration", "Queue capacity", "0", recal(&EventRecalibrationConfig::queue_capacity), 1},
        {"Recalibration", "Min grid cells", "12", recal(&EventRecalibrationConfig::min_grid_cells), 9},
        {"Recalibration", "Min stars", "0", recal(&EventRecalibrationConfig::min_stars), 1},
        {"Recalibration", "Cluster majority", "1.5", recal(&EventRecalibrationConfig::cluster_majority), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " " + c.typed);
        Load(OneShotCamera("cam0"));
        ShowEditor();
        ASSERT_TRUE(OpenTab(c.tab));
        TypeInto(c.label, c.typed);
        ui.Frame();
        EXPECT_EQ(c.field(record), c.stored);
    }
}

TEST_F(EditorTest, FieldOfViewIsLimited) {
    Load(OneShotCamera("cam0"));
    record.fovHorizDeg = 90;
    record.fovVertDeg = 60;
    ShowEditor();
    ASSERT_TRUE(OpenTab("Calibration"));
    EXPECT_TRUE(ui.HasText("H"));
    ASSERT_TRUE(ui.ClickText("90.00"));
    ReplaceActiveText("400");
    EXPECT_EQ(record.fovHorizDeg, 360);
    ASSERT_TRUE(ui.ClickText("60.00"));
    ReplaceActiveText("-5");
    EXPECT_EQ(record.fovVertDeg, 0);
}

TEST_F(EditorTest, StoredValuesOutsideTheLimits) {
    CameraConfig c = OneShotCamera("cam0");
    c.azimuthDeg = 400;
    c.objectsLimit = 0;
    c.hitSuppressThreshold = 999;
    c.auto_recalibration.min_candidates = 1;
    Load(c);
    ShowEditor();
    ASSERT_TRUE(OpenTab("Calibration"));
    EXPECT_EQ(ValueTextOf("Azimuth"), "400.00") << "only typed values are limited";
    EXPECT_EQ(record.azimuthDeg, 400);
    ASSERT_TRUE(OpenTab("Detection"));
    EXPECT_EQ(record.objectsLimit, 1) << "corrected as soon as the tab is shown";
    EXPECT_EQ(record.hitSuppressThreshold, 999) << "the Tracking tab was not shown";
    ASSERT_TRUE(OpenTab("Recalibration"));
    const std::vector<ImRect> boxes = ui.FindExactText("Automatic Recalibration");
    ASSERT_FALSE(boxes.empty());
    // The check box draws no text: click at the start of the value column.
    ui.Click(ImVec2(ValueOf("Min stars")->Min.x + 2, boxes[0].GetCenter().y));
    EXPECT_TRUE(record.auto_recalibration.enabled);
    EXPECT_EQ(record.auto_recalibration.min_candidates, 1) << "the toggle does not normalise";
}

TEST_F(EditorTest, ClearedDarkPathStaysEmpty) {
    CameraConfig c = OneShotCamera("cam0");
    c.dark = "/frames/dark.png";
    Load(c);
    ShowEditor();
    ASSERT_TRUE(OpenTab("Image"));
    ASSERT_TRUE(ui.ClickText("/frames/dark.png"));
    ReplaceActiveText("");
    ui.Frames(3);
    EXPECT_EQ(record.dark, "");
    EXPECT_FALSE(ui.HasText("/frames/dark.png"));

    ASSERT_TRUE(OpenTab("Tracking"));
    ASSERT_TRUE(OpenTab("Image"));
    EXPECT_EQ(record.dark, "");
    EXPECT_FALSE(ui.HasText("/frames/dark.png")) << "not refilled from an old buffer";
}

TEST_F(EditorTest, LongDarkPathIsCutAtTheBuffer) {
    CameraConfig c = OneShotCamera("cam0");
    c.dark = "/" + std::string(1100, 'd');
    Load(c);
    ShowEditor();
    ASSERT_TRUE(OpenTab("Image"));
    ASSERT_TRUE(ValueOf("dark").has_value());
    ui.Click(ValueOf("dark")->GetCenter());
    ui.PressKey(GLFW_KEY_END);
    ui.PressKey(GLFW_KEY_BACKSPACE);
    ui.Frames(2);
    EXPECT_EQ(record.dark.size(), 1101u) << "not stored while typing";
    ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(record.dark, "/" + std::string(1021, 'd')) << "the shown 1,023 bytes less the deleted one";
}

TEST_F(EditorTest, TwoEditorsKeepTheirOwnPathsAndWidgets) {
    CameraConfig a = OneShotCamera("cam0");
    a.dark = "/a/dark.png";
    CameraConfig b = OneShotCamera("cam1");
    b.id = 4;
    b.dark = "/b/dark.png";
    char nameB[kCameraNameBufferSize] = "b";
    char deviceB[kCameraDeviceBufferSize] = "cam1";
    char maskB[kCameraMaskBufferSize] = "";
    Load(a);
    ui.SetDrawInWindow([&] {
        DrawCameraConfigEditor(record, name, device, mask, false, 440.0f, nullptr);
        DrawCameraConfigEditor(b, nameB, deviceB, maskB, false, 440.0f, nullptr);
    });
    ui.Frames(3);
    std::vector<ImRect> imageTabs = ui.FindExactText("Image");
    ASSERT_EQ(imageTabs.size(), 2u);
    ui.Click(imageTabs[0].GetCenter());
    ui.Frame();
    EXPECT_TRUE(ui.HasText("/a/dark.png"));
    EXPECT_FALSE(ui.HasText("/b/dark.png")) << "the second editor still shows its Camera tab";
    ui.Click(ui.FindExactText("Image")[1].GetCenter());
    ui.Frame();
    EXPECT_TRUE(ui.HasText("/a/dark.png"));
    EXPECT_TRUE(ui.HasText("/b/dark.png"));

    ASSERT_TRUE(ui.ClickText("/a/dark.png"));
    ReplaceActiveText("/a/new.png");
    ui.Frames(2);
    EXPECT_EQ(record.dark, "/a/new.png");
    EXPECT_EQ(b.dark, "/b/dark.png");
    EXPECT_TRUE(ui.HasText("/b/dark.png"));
    EXPECT_TRUE(ui.HasText("/a/new.png"));
}

TEST_F(EditorTest, StreamPasswordIsNeverShownAndKeptOnCommit) {
    LogCapture log;
    Script(R"({"devices":{"status":4,"error":"cannot open rtsp://u:secret@127.0.0.1/s"}})");
    const std::string url = "rtsp://u:secret@127.0.0.1/s";
    for (const char* type : {"ONESHOT", "LIBAV"}) {
        SCOPED_TRACE(type);
        CameraConfig c = OneShotCamera(url);
        c.type = type;  // LIBAV is not loaded here: the typed field
        Load(c);
        std::strcpy(device, url.c_str());  // a caller that fills the buffer in clear
        SharedCameraEditorState().discovery = CaptureDiscoveryState{};
        ShowEditor();
        for (const TextRun& run : ui.Texts()) EXPECT_EQ(run.Utf8().find("secret"), std::string::npos) << run.Utf8();
        EXPECT_NE(ValueTextOf("Device").find("rtsp://u:***@127.0.0.1/s"), std::string::npos) << ValueTextOf("Device");
        EXPECT_EQ(std::string(device).find("secret"), std::string::npos);
    }
    EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("u:***@"), std::string::npos) << log.Text();

    // The typed field of the unloaded type: commit unchanged, then a new host.
    ASSERT_TRUE(ui.ClickText("rtsp://u:***@127.0.0.1/s"));
    ui.TypeText("x");
    ui.PressKey(GLFW_KEY_BACKSPACE);
    ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(record.device, url);
    ASSERT_TRUE(ui.ClickText("rtsp://u:***@127.0.0.1/s"));
    ReplaceActiveText("rtsp://u:***@10.0.0.2/s");
    EXPECT_EQ(record.device, "rtsp://u:secret@10.0.0.2/s");
    EXPECT_EQ(std::string(device), "rtsp://u:***@10.0.0.2/s") << "shown redacted after the commit";
    EXPECT_EQ(record.type, "LIBAV") << "kept although not loaded";
    EXPECT_TRUE(ui.HasText("LIBAV (not loaded)"));
}

TEST_F(EditorTest, EmptyTypeTakesTheFirstLoadedType) {
    CameraConfig c = OneShotCamera("cam9");
    c.type = "";
    c.width = 640;
    c.format = "MJPG";
    c.camera_plugin_options = R"({"count":7,"extra":1})";
    Load(c);
    ShowEditor();
    EXPECT_EQ(record.type, "ONESHOT");
    EXPECT_EQ(std::string(device), "");
    EXPECT_EQ(record.format, "");
    EXPECT_EQ(record.width, 0);
    EXPECT_EQ(record.camera_plugin_options,
              R"({"count":7,"enabled":true,"extra":1,"label":"cam","notes":"","ratio":0.5,"speed":"fast"})");
    EXPECT_TRUE(ui.HasText("Camera Options"));
}

TEST_F(EditorTest, EmptyRegistryLeavesTheTypeCellEmpty) {
    Plugins->camera.clear();
    CameraConfig c = OneShotCamera("cam0");
    c.type = "";
    Load(c);
    ShowEditor();
    EXPECT_EQ(record.type, "");
    EXPECT_EQ(record.device, "cam0");
    EXPECT_TRUE(ui.HasText("Width")) << "no plug-in to list devices";
}

TEST_F(EditorTest, OptionalTypeCombos) {
    DetectorRegistry detectors;
    detectors["ZDET"].type = "ZDET";
    PluginOptionSpec a{"a", "", 1, "1", 0, 10, 1, "", 0};
    PluginOptionSpec b{"b", "", 1, "2", 0, 10, 1, "", 0};
    detectors["ZDET"].info.options = {a, b};
    CameraConfig c = OneShotCamera("cam0");
    c.detector_type = "RMS";  // not loaded
    c.detector_options = R"({"a":5,"c":3})";
    ui.SetDrawInWindow([&] { DrawDetectorTypeCombo(c, &detectors); });
    ui.Frames(2);
    EXPECT_TRUE(ui.HasText("(Builtin)"));
    ASSERT_TRUE(ui.ClickText("(Builtin)"));
    ASSERT_EQ(ui.FindExactText("(Builtin)").size(), 2u);
    ui.Click(ui.FindExactText("(Builtin)")[1].GetCenter());
    EXPECT_EQ(c.detector_type, "RMS") << "the selected item picked again";
    ASSERT_TRUE(ui.ClickText("(Builtin)"));
    ASSERT_TRUE(ui.ClickText("ZDET"));
    EXPECT_EQ(c.detector_type, "ZDET");
    EXPECT_EQ(c.detector_options, R"({"a":5,"b":2,"c":3})");
    ASSERT_TRUE(ui.ClickText("ZDET"));
    ASSERT_TRUE(ui.ClickText("(Builtin)"));
    EXPECT_EQ(c.detector_type, "");
    EXPECT_EQ(c.detector_options, R"({"a":5,"b":2,"c":3})") << "the built-in choice leaves the options";

    VideoExporterRegistry exporters;
    exporters["OPENCV"].type = "OPENCV";
    c.video_exporter_type = "OPENCV";
    c.video_exporter_options = R"({"q":1})";
    ui.SetDrawInWindow([&] { DrawExporterTypeCombo(c, &exporters); });
    ui.Frames(2);
    ASSERT_TRUE(ui.ClickText("OPENCV"));
    ASSERT_TRUE(ui.ClickText("(Auto)"));
    EXPECT_EQ(c.video_exporter_type, "");
    EXPECT_EQ(c.video_exporter_options, R"({"q":1})");
}

// Texts at the table's left edge are the row labels.
std::set<std::string> DrawnLabels(const UiHarness& ui) {
    float left = 1e9f;
    for (const TextRun& run : ui.Texts()) {
        const ImRect r = run.Bounds(0, run.text.size());
        if (r.Min.y > 45) left = std::min(left, r.Min.x);
    }
    std::set<std::string> labels;
    for (const TextRun& run : ui.Texts()) {
        const ImRect r = run.Bounds(0, run.text.size());
        if (r.Min.y > 45 && r.Min.x < left + 3) labels.insert(run.Utf8());
    }
    return labels;
}

TEST_F(EditorTest, EveryDrawnLabelHasHelpInBothLanguages) {
    Script(R"({"devices":{"text":"[{\"id\":\"cam0\",\"name\":\"Cam\"}]"},)"
           R"("formats":{"text":"[{\"width\":8,\"height\":6,\"fps\":5,\"format\":\"BGR\"}]"},)"
           R"("controls":{"text":"{\"exposure\":{\"supported\":true,\"auto_supported\":true,\"max\":9},)"
           R"(\"gain\":{\"supported\":true,\"auto_supported\":true,\"max\":9}}"}})");
    DetectorRegistry detectors;
    detectors["ZDET"].info.options = {PluginOptionSpec{"k", "", 0, "true", 0, 0, 0, "", 0}};
    Plugins->detector = detectors;
    VideoExporterRegistry exporters;
    exporters["OPENCV"].info.options = {PluginOptionSpec{"crf", "", 1, "23", 0, 51, 1, "", 0}};
    Plugins->video_exporter = exporters;
    CameraConfig c = OneShotCamera("cam0");
    c.detector_type = "ZDET";
    Load(c);
    ShowEditor();
    std::set<std::string> seen;
    for (const char* tab : {"Camera", "Detection", "Image", "Tracking", "Output", "Calibration", "Recalibration"}) {
        ASSERT_TRUE(OpenTab(tab));
        ui.Frame();
        for (const std::string& label : DrawnLabels(ui)) {
            if (label == "H" || label == "V" || label.rfind("Resolved Output", 0) == 0) continue;
            seen.insert(label);
            EXPECT_FALSE(LookupCameraHelp(label, 0).empty()) << tab << ": " << label;
            EXPECT_FALSE(LookupCameraHelp(label, 1).empty()) << tab << ": " << label;
        }
    }
    // Every row of the table was drawn on some tab.
    for (size_t i = 0; i < CameraHelpTableSize; ++i) {
        const std::string key(CameraHelpTable[i].key);
        if (key == "Width" || key == "Height") continue;  // only without a device listing
        EXPECT_TRUE(seen.count(key)) << key;
    }
}

TEST_F(EditorTest, HoveredLabelShowsItsHelp) {
    for (int language : {0, 1}) {
        ui.SetLanguage(language);
        Load(OneShotCamera("cam0"));
        ShowEditor();
        std::optional<ImRect> at = ui.FindText(language == 1 ? Tr("Name") : "Name");
        ASSERT_TRUE(at.has_value());
        ui.MoveMouse(at->GetCenter());
        ui.Frames(40);
        const std::string help(LookupCameraHelp("Name", language));
        EXPECT_TRUE(ui.HasText(help.substr(0, language == 1 ? 12 : 20))) << language;  // whole characters
        ui.MoveMouse(ImVec2(-100, -100));
        ui.Frame();
    }
}

}  // namespace
