#pragma once
// Loads the threaded fake camera through the real plug-in manager and makes
// cameras on it whose detector is the recording stand-in.
#include <memory>
#include <string>

#include "capture/cam_plugin.h"
#include "plugins/host/plugin_manager.h"
#include "tests/capture/capture_support.h"
#include "tests/capture/cam_test_view.h"

inline CameraConfig FakeCameraConfig(const std::string& name, const std::string& options = "{}") {
    CameraConfig c;
    c.id = 7;
    c.name = name;
    c.type = "FAKE";
    c.device = name;
    c.width = 64;
    c.height = 48;
    c.fps = 30;
    c.daytimeDetect = true;
    c.camera_plugin_options = options;
    return c;
}

struct FakeCameraRig {
    FakeCameraRig() { plugins.LoadDirectory(VT_FAKE_CAMERA_DIR); }

    const CameraPluginEntry* Entry() const { return FindPluginEntry(plugins.camera, "FAKE"); }

    // The camera keeps the stand-in as its back-end; `backend` points at it.
    std::shared_ptr<CamPlugin> Make(const CameraConfig& config, RecordingBackend** backend) {
        auto camera = std::make_shared<CamPlugin>(config, &queue, StationCfg{}, Entry(), &plugins.detector);
        auto standin = std::make_unique<RecordingBackend>();
        if (backend) *backend = standin.get();
        CamTestView::SwapBackend(*camera, std::move(standin));
        return camera;
    }

    PluginManager plugins;
    MeteorQueue queue;
};
