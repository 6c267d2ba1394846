#include "tests/ui/camera_editor/editor_fixture.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/services.h"
#include "plugins/host/plugin_manager.h"
#include "ui/camera_editor/camera_edit_state.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/text_buffer.h"

CameraConfig OneShotCamera(const std::string& device) {
    CameraConfig c;
    c.id = 3;
    c.name = "roof";
    c.type = "ONESHOT";
    c.device = device;
    return c;
}

CameraEditorFixture::CameraEditorFixture() {
    BaseFolder = dir / "vt";
    std::filesystem::create_directories(BaseFolder);
    TheAppConfig = AppConfig();
    TheAppConfig.data = dir / "vt/data";
    Plugins = std::make_unique<PluginManager>();
    Plugins->LoadDirectory(VT_ONESHOT_CAMERA_DIR);
    setenv("VT_FIXTURE_CAM_LEDGER", (dir / "ledger.txt").c_str(), 1);
    setenv("VT_FIXTURE_CAM_LISTINGS", (dir / "listings.json").c_str(), 1);
    // The shared editor state outlives every test: start each one afresh.
    CameraEditorShared& shared = SharedCameraEditorState();
    shared.discovery = CaptureDiscoveryState{};
    shared.maskMaker = MaskMakerState{};
    CameraEditorReset = true;
}

CameraEditorFixture::~CameraEditorFixture() {
    unsetenv("VT_FIXTURE_CAM_LEDGER");
    unsetenv("VT_FIXTURE_CAM_LISTINGS");
    Plugins.reset();
    TheAppConfig = AppConfig();
    BaseFolder.clear();
}

void CameraEditorFixture::Load(const CameraConfig& config) {
    record = config;
    CameraEditState state;
    state.edited = config;
    FillCameraEditBuffers(state);
    std::memcpy(name, state.nameText, sizeof name);
    std::memcpy(device, state.deviceText, sizeof device);
    std::memcpy(mask, state.maskText, sizeof mask);
    CameraEditorReset = true;
}

void CameraEditorFixture::Script(const std::string& json) {
    std::ofstream(dir / "listings.json") << json;
}

std::string CameraEditorFixture::TakeListings() {
    std::ifstream in(dir / "ledger.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(dir / "ledger.txt");
    std::string listings;
    for (char c : text.str())
        if (c == 'D' || c == 'F' || c == 'C') listings += c;
    return listings;
}

void CameraEditorFixture::ShowEditor(bool fileDetectionLayout) {
    ui.SetDrawInWindow([this, fileDetectionLayout] {
        DrawCameraConfigEditor(record, name, device, mask, fileDetectionLayout, 880.0f, &nonFirstTab);
    });
    ui.Frames(3);
}

bool CameraEditorFixture::OpenTab(const char* label) {
    if (!ui.ClickText(label)) return false;
    ui.Frame();
    return true;
}

std::optional<ImRect> CameraEditorFixture::ValueOf(const std::string& label) const {
    std::optional<ImRect> at;
    for (const ImRect& l : ui.FindExactText(label)) {
        const float row = (l.Min.y + l.Max.y) / 2;
        for (const TextRun& run : ui.Texts()) {
            const ImRect r = run.Bounds(0, run.text.size());
            if (r.Min.x <= l.Max.x + 4 || row < r.Min.y - 2 || row > r.Max.y + 2) continue;
            if (run.Utf8() == "R") continue;  // the refresh button before a listing
            if (!at || r.Min.x < at->Min.x) at = r;
        }
        if (at) return at;
    }
    return at;
}

std::string CameraEditorFixture::ValueTextOf(const std::string& label) const {
    std::optional<ImRect> at = ValueOf(label);
    if (!at) return {};
    for (const TextRun& run : ui.Texts()) {
        const ImRect r = run.Bounds(0, run.text.size());
        if (r.Min.x == at->Min.x && r.Min.y == at->Min.y && run.Utf8() != "R") return run.Utf8();
    }
    return {};
}

void CameraEditorFixture::ReplaceActiveText(const std::string& typed) {
    ui.SetCtrl(true);
    ui.PressKey(GLFW_KEY_A);
    ui.SetCtrl(false);
    if (typed.empty())
        ui.PressKey(GLFW_KEY_BACKSPACE);
    else
        ui.TypeText(typed.c_str());
    ui.Frames(2);
    ui.PressKey(GLFW_KEY_ENTER);
    ui.Frame();
}

void CameraEditorFixture::TypeInto(const std::string& label, const std::string& typed) {
    std::optional<ImRect> value = ValueOf(label);
    ASSERT_TRUE(value.has_value()) << label;
    ui.Click(value->GetCenter());
    ReplaceActiveText(typed);
}
