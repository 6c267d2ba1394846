#pragma once
// The Live page driven through DrawMainWindow in the windowless harness, over
// the camera rig's temporary base folder, database and fixture camera.
#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/app/camera_rig.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/draw_main_window.h"
#include "ui/pages/live/camera_add.h"
#include "ui/pages/live/icons.h"
#include "ui/pages/page_states.h"

class LiveRig : public CameraRig {
protected:
    void SetUp() override {
        CameraRig::SetUp();
        CurrentPage = Page::kLive;
        PageState.live.Reset();
        ui_.SetDraw([] { DrawMainWindow(); });
    }

    void TearDown() override {
        PageState.live.Reset();
        CameraRig::TearDown();
    }

    static CameraConfig FixtureCamera(const std::string& name, const std::string& device) {
        CameraConfig config;
        config.name = name;
        config.type = "ONESHOT";
        config.device = device;
        config.width = 64;
        config.height = 48;
        return config;
    }

    // A camera added as the "AddCam" window adds it; it is then selected.
    std::shared_ptr<CamPlugin> AddRunning(const std::string& name, const std::string& device) {
        CameraConfig config = FixtureCamera(name, device);
        std::string why;
        EXPECT_TRUE(AddCamera(config, "", &why)) << why;
        return SelectedCamera;
    }

    // A second connection to the same database file, for counts and triggers.
    void Sql(const std::string& statement) {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READWRITE);
        db.exec(statement);
    }
    int CameraRows() {
        SQLite::Database db(BaseFolder + "/vt.db", SQLite::OPEN_READONLY);
        return db.execAndGet("SELECT COUNT(*) FROM camera").getInt();
    }
    // A trigger refusing every `what` (UPDATE, DELETE) of a camera row.
    void RefuseCameraRows(const char* what, const char* message) {
        Sql(std::string("CREATE TRIGGER refuse_") + what + " BEFORE " + what +
            " ON camera BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
    }

    void RightClick(ImVec2 at) {
        ui_.MoveMouse(at);
        ui_.Frame();
        ui_.SetMouseButton(1, true);
        ui_.Frame();
        ui_.SetMouseButton(1, false);
        ui_.Frame();
        ui_.Frame();
    }

    // Draws frames until `done` holds or `seconds` of real time have passed.
    bool FramesUntil(const std::function<bool()>& done, double seconds = 5.0) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            ui_.Frame();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Where `text` was drawn in the sidebar (the leftmost of its runs).
    std::optional<ImRect> SidebarText(const std::string& text) const {
        std::optional<ImRect> found;
        for (const ImRect& box : ui_.FindAllText(text))
            if (!found || box.Min.x < found->Min.x) found = box;
        return found;
    }

    CameraWindowsState& Windows() { return PageState.live.windows; }

    UiHarness ui_;
};
