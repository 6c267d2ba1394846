/*
 * Checks the tables that are looked up by camera id, mask snapshots and output targets, and the
 * list of running cameras. Mask snapshots are handed out as shared pointers to copies, so a reader
 * keeps what it took while a newer one replaces it. PublishCameraMask fills all three from one
 * camera, and its test runs on the process-wide tables, which therefore have to be reset between
 * cases.
 */
#include <gtest/gtest.h>

#include "app/camera_publish.h"
#include "app/camera_threads.h"
#include "app/mask_registry.h"
#include "app/output_registry.h"
#include "tests/capture/cam_test_view.h"
#include "tests/support/log_capture.h"

namespace {

// Neighbouring pixels differ by 7 across and 13 down, modulo 256, so a copy with mixed-up rows or
// a wrong stride does not compare equal.
Image Pattern(uint64_t w, uint64_t h) {
    Image image(w, h, ImageFormatGray8);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) image.Row(y)[x] = uint8_t(x * 7 + y * 13);
    return image;
}

TEST(MaskSnapshotRegistry, PublishCopiesAndLaterPublicationsLeaveOldCopiesAlone) {
    MaskSnapshotRegistry registry;
    EXPECT_EQ(registry.Get(3), nullptr);
    Image narrow = Pattern(1, 5);
    ASSERT_TRUE(registry.Publish(3, narrow, 1));
    auto first = registry.Get(3);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 1u);
    // The copy pads its rows, so its stride differs from the source's 1 byte, and the pixels have
    // to be compared through Row instead of as one block.
    EXPECT_GT(first->stride, 1);
    EXPECT_EQ(first->format, ImageFormatGray8);
    for (uint64_t y = 0; y < 5; ++y) EXPECT_EQ(first->Row(y)[0], narrow.Row(y)[0]);
    narrow.Row(0)[0] = 99;  // the snapshot is a copy
    EXPECT_NE(first->Row(0)[0], 99);

    ASSERT_TRUE(registry.Publish(3, Pattern(6, 2), 6));
    EXPECT_EQ(registry.Get(3)->width, 6u);
    EXPECT_EQ(first->width, 1u);  // still valid and unchanged
    EXPECT_EQ(first->Row(4)[0], uint8_t(4 * 13));

    // Id 4 has no entry yet, so a null result afterwards shows that a refused publication stores
    // nothing.
    EXPECT_FALSE(registry.Publish(4, Image(), 0));
    EXPECT_FALSE(registry.Publish(4, Pattern(4, 4), 4096));  // more bytes per row than the copy holds
    EXPECT_EQ(registry.Get(4), nullptr);
    registry.Erase(3);
    EXPECT_EQ(registry.Get(3), nullptr);
    ASSERT_TRUE(registry.Publish(5, Pattern(2, 2), 2));
    registry.Clear();
    EXPECT_EQ(registry.Get(5), nullptr);
}

TEST(CameraOutputRegistry, FileDetectionWinsAndRegistrationOverwrites) {
    CameraOutputRegistry registry;
    // Both kinds of entry exist for id 1. The file-detection one hides the live one without
    // replacing it, so erasing it brings the live entry back.
    registry.SetLive(1, {"", "roof", "/a.config"});
    registry.SetFileDetection(1, {"/jobs/out", "roof", ""});
    EXPECT_EQ(registry.Find(1)->output_dir, "/jobs/out");
    registry.EraseFileDetection(1);
    EXPECT_EQ(registry.Find(1)->config_path, "/a.config");
    EXPECT_FALSE(registry.Find(2).has_value());

    CameraConfig c;
    c.id = 42;
    c.name = "yard";
    c.outDir = "/somewhere";
    // Gives each field an old value that registration must replace. The outDir of the config is
    // not taken over, so output_dir ends up empty.
    CameraOutputs().SetLive(42, {"/stale", "old", "/old.config"});
    RegisterCameraOutput(c, "/yard.config");
    auto info = CameraOutputs().Find(42);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->output_dir, "");
    EXPECT_EQ(info->name, "yard");
    EXPECT_EQ(info->config_path, "/yard.config");
}

TEST(PublishCameraMask, MasksAreCheckedBeforeTheyArePublished) {
    // An absent mask is a normal state and stays silent. A mask that is there but has the wrong
    // format, stride or pixels gives a warning. None of these may be published.
    struct Case {
        const char* name;
        Image (*make)();
        bool published;
        bool warned;
    } cases[] = {
        {"gray mask", [] { return Pattern(5, 3); }, true, false},
        {"no mask", [] { return Image(); }, false, false},
        {"colour mask", [] { return Image(4, 4, ImageFormatBgr24); }, false, true},
        {"stride below the width",
         [] {
             // Static, so the pixels outlive the lambda that returns an image over them. Its 2
             // bytes per row cannot hold 8 gray pixels.
             static uint8_t pixels[64];
             return Image::Alias(pixels, 2, 8, 4, ImageFormatGray8);
         },
         false, true},
        {"size without pixels",
         [] {
             Image image;
             image.width = 4;
             image.height = 4;
             image.format = ImageFormatGray8;
             return image;
         },
         false, true},
    };
    for (const Case& c : cases) {
        LogCapture log;
        CameraConfig config;
        config.id = 11;
        config.name = "roof";
        auto camera = std::make_shared<CamPlugin>(config, nullptr, StationCfg{}, nullptr, nullptr);
        CamTestView::SetMask(*camera, c.make());
        // Without an older snapshot the null check below would prove little. An unusable or
        // missing mask must remove it, or readers would go on seeing a mask the camera no longer
        // has.
        MaskSnapshots().Publish(11, Pattern(2, 2), 2);  // an older snapshot
        // The list is global, and cameras left from elsewhere would upset the count of one below.
        RuntimeCameras.clear();
        PublishCameraMask(camera, "/roof.config");
        auto snapshot = MaskSnapshots().Get(11);
        if (c.published) {
            ASSERT_NE(snapshot, nullptr) << c.name;
            EXPECT_EQ(snapshot->width, 5u) << c.name;
        } else {
            EXPECT_EQ(snapshot, nullptr) << c.name;
        }
        const auto warnings = log.With("warning|");
        EXPECT_EQ(warnings,
                  c.warned ? std::vector<std::string>{"Camera 'roof' mask is invalid"} : std::vector<std::string>{})
            << c.name;
        ASSERT_EQ(RuntimeCameras.size(), 1u);
        PublishCameraMask(camera, "/roof.config");
        EXPECT_EQ(RuntimeCameras.size(), 1u) << "listed once";
        EXPECT_EQ(CameraOutputs().Find(11)->config_path, "/roof.config");
        RuntimeCameras.clear();
    }
}

}  // namespace
