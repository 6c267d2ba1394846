// A libav camera whose detector and preview read only gray is asked for the
// gray plane; one with colour, or whose own options ask for BGR, gets BGR.
#include <chrono>

#include <gtest/gtest.h>

#include "capture/cam_plugin.h"
#include "frame_recorder.h"
#include "tests/support/temp_dir.h"
#include "video_fixtures.h"

TEST(LibavLiveCamera, GrayCameraTakesTheGrayPlaneAtItsLevels) {
    PluginManager manager;
    LoadLibavPlugins(manager);
    const CameraPluginEntry* entry = FindPluginEntry(manager.camera, "LIBAV");
    ASSERT_NE(entry, nullptr);
    TempDir dir;
    const std::string path = dir / "flat.avi";
    MakeFlatMjpeg(path, 20, 3);
    struct Case {
        const char* name;
        bool color;
        const char* options;
        int32_t format;
    };
    for (const Case& c : {Case{"gray", false, "", FrameFormat::GRAY8}, Case{"colour", true, "", FrameFormat::BGR24},
                          Case{"gray, BGR asked", false, R"({"pixel_format":"bgr"})", FrameFormat::BGR24}}) {
        SCOPED_TRACE(c.name);
        CameraConfig config;
        config.id = 3;
        config.type = "LIBAV";
        config.device = path;
        config.color = c.color;
        config.camera_plugin_options = c.options;
        MeteorQueue queue;
        CamPlugin camera(config, &queue, StationCfg{}, entry, nullptr);
        ASSERT_TRUE(camera.Start());
        std::shared_ptr<FrameBundle> shown;
        EXPECT_TRUE(WaitFor(
            [&] {
                if (!shown) shown = camera.TakePreview();
                return shown != nullptr;
            },
            std::chrono::seconds(10)));
        camera.Stop(false);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->format, c.format);
        const Image& gray = shown->Gray();
        ASSERT_NE(gray.data, nullptr);
        // A full-range source: read as limited range the level would be near 5.
        EXPECT_NEAR(gray.Row(gray.height / 2)[gray.width / 2], 20, 3);
    }
}
