#pragma once
// The camera editor drawn in the windowless harness over the fixture camera
// plug-in (type ONESHOT), whose listings come from a script file and whose
// calls are counted in a ledger.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "records/camera_config.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/camera_editor/camera_editor.h"

class CameraEditorFixture : public ::testing::Test {
protected:
    CameraEditorFixture();
    ~CameraEditorFixture() override;

    // A record on the fixture camera with its buffers filled.
    void Load(const CameraConfig& config);
    // {"devices": ..., "formats": ..., "controls": ...} as the fixture reads it.
    void Script(const std::string& json);
    // Listing calls since the last call: D F C per device, format, control.
    std::string TakeListings();

    // Draws the editor (full layout) every frame.
    void ShowEditor(bool fileDetectionLayout = false);
    bool OpenTab(const char* label);

    // The text drawn right of `label` on its row (a value or a combo preview).
    std::optional<ImRect> ValueOf(const std::string& label) const;
    std::string ValueTextOf(const std::string& label) const;
    // Clicks the value of `label`, replaces its text by `typed` and leaves
    // it with Enter.
    void TypeInto(const std::string& label, const std::string& typed);
    // Replaces the text of the active input and leaves it with Enter.
    void ReplaceActiveText(const std::string& typed);

    UiHarness ui{ImVec2(1100, 1000)};
    TempDir dir;
    CameraConfig record;
    char name[kCameraNameBufferSize] = {};
    char device[kCameraDeviceBufferSize] = {};
    char mask[kCameraMaskBufferSize] = {};
    bool nonFirstTab = false;
};

CameraConfig OneShotCamera(const std::string& device);
