/*
 * Checks taking one frame from a camera plug-in and turning it into an RGB24 image.
 * CaptureCameraFrame runs against fake devices whose names choose how they behave, and a ledger
 * with a letter for each plug-in call shows how far a capture got and that it was wound down
 * again. The frame callback and the converter are also called directly, without a device.
 * StorePreviewImage is checked on the shared preview, which must survive a failed capture.
 */
#include "app/one_shot_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>

#include "records/frame_bundle.h"
#include "tests/app/camera_rig.h"

namespace {

using std::chrono::milliseconds;

// Short enough for a test; a silent device waits exactly this long.
constexpr milliseconds kWait{150};

// A config with just what a capture needs. The device name selects the fake's behaviour, such as
// "silent" for one that sends no frame.
CameraConfig Device(const std::string& device) {
    CameraConfig c;
    c.type = "ONESHOT";
    c.device = device;
    return c;
}

using OneShot = CameraRig;

struct OneShotCase {
    std::string device;
    std::string type;
    std::string options;
    bool ok;
    std::string text;
    std::string ledger;  // the plug-in calls made, in order
};

TEST_F(OneShot, OutcomesAndPluginCalls) {
    // The ledger mirrors how far each capture came. A failed open leaves "cd" and a failed start
    // "cold", while an empty device or unknown type makes no plug-in call. A timeout or an
    // unsupported format shows the same "costld" as a success, so the full wind-down runs there
    // too.
    const OneShotCase cases[] = {
        {"bgr", "ONESHOT", "{}", true, "ok 8x6", "costld"},
        {"gray", "ONESHOT", "{}", true, "ok 8x6", "costld"},
        {"mjpeg", "ONESHOT", "{}", false, "unsupported frame format", "costld"},
        {"yuy2", "ONESHOT", "{}", false, "unsupported frame format", "costld"},
        {"silent", "ONESHOT", "{}", false, "read timeout", "costld"},
        {"fail-open", "ONESHOT", "{}", false, "open failed (status=4): no such device", "cd"},
        {"fail-start", "ONESHOT", "{}", false, "start failed (status=4): stream refused", "cold"},
        {"bgr", "ONESHOT", "[1]", false, "invalid camera options: plugin options must be a top-level JSON object",
         "cd"},
        {"", "ONESHOT", "{}", false, "device empty", ""},
        {"bgr", "NOPE", "{}", false, "camera plugin not found: NOPE", ""},
    };
    for (const OneShotCase& test : cases) {
        SCOPED_TRACE(test.device + " " + test.type + " " + test.options);
        CameraConfig c = Device(test.device);
        c.type = test.type;
        c.camera_plugin_options = test.options;
        // New for each case, because the last check expects an image that is still empty after a
        // failure.
        Image image;
        std::string text;
        EXPECT_EQ(CaptureCameraFrame(c, image, text, kWait), test.ok);
        EXPECT_EQ(text, test.text);
        // Taking the ledger must also empty it, or the next case would see these calls as its own.
        EXPECT_EQ(TakeLedger(), test.ledger);
        EXPECT_EQ(image.Empty(), !test.ok);
    }
}

TEST_F(OneShot, FirstFrameIsConvertedToRgb) {
    CameraConfig c = Device("bgr");
    c.width = 5;
    c.height = 3;
    Image image;
    std::string text;
    ASSERT_TRUE(CaptureCameraFrame(c, image, text, milliseconds(2000))) << text;
    EXPECT_EQ(text, "ok 5x3");
    EXPECT_EQ(image.format, ImageFormatRgb24);
    // Frame 0's first pixel is B=0, G=200, R=200; later frames start 1, 2, ...
    EXPECT_EQ(image.data[0], 200);
    EXPECT_EQ(image.data[1], 200);
    EXPECT_EQ(image.data[2], 0);

    Image gray;
    ASSERT_TRUE(CaptureCameraFrame(Device("gray"), gray, text, milliseconds(2000))) << text;
    EXPECT_EQ(gray.format, ImageFormatRgb24);
    EXPECT_EQ(gray.data[0], 0);
    // Byte 3 is where the second pixel starts in RGB24, so this is the gray value 200 of pixel 1.
    EXPECT_EQ(gray.data[3], 200);
}

// A live camera's marks on a frame (a stream's first, a picture that changed
// as damage does) are no part of its format.
TEST(OneShotFrame, AMarkedFrameIsConvertedAsItsFormat) {
    const uint8_t pixels[4] = {0, 50, 100, 200};
    for (uint32_t mark :
         {0u, uint32_t(FRAME_FLAG_RESUMED), uint32_t(FRAME_FLAG_UNSETTLED), uint32_t(FRAME_FLAG_MARKS)}) {
        OneShotWaiter waiter;
        // Format and marks share one integer. If the marks were not masked off, the combined value
        // would match no known format and the frame would be refused.
        OnOneShotFrame(&waiter, pixels, 4, 4, 1, int32_t(FRAME_FORMAT_GRAY8 | mark));
        ASSERT_TRUE(waiter.received) << mark;
        EXPECT_EQ(waiter.message, "") << mark;
        ASSERT_EQ(waiter.image.format, ImageFormatRgb24) << mark;
        // Byte 9 is the red byte of pixel 3 (3 pixels of 3 bytes come before it), whose gray value
        // is 200.
        EXPECT_EQ(waiter.image.data[9], 200) << mark;
    }
}

TEST_F(OneShot, IncompletePluginIsRefusedBeforeAnythingIsCreated) {
    // A copy of the working entry with only stop removed, so the refusal can have no other cause.
    // The empty ledger below shows that it comes before any plug-in call.
    CameraPluginEntry entry = *FindPluginEntry(Plugins->camera, "ONESHOT");
    entry.type = "NOSTOP";
    entry.table.stop = nullptr;
    Plugins->camera["NOSTOP"] = entry;
    CameraConfig c = Device("bgr");
    c.type = "NOSTOP";
    Image image;
    std::string text;
    EXPECT_FALSE(CaptureCameraFrame(c, image, text, kWait));
    EXPECT_EQ(text, "camera plugin is incomplete: NOSTOP");
    EXPECT_EQ(TakeLedger(), "");
}

TEST_F(OneShot, PreviewIsReplacedOnlyOnSuccess) {
    {
        // Plants a 2x2 preview of camera 4, so that a failed capture has something to spoil. The
        // scope frees UiDataMutex again before StorePreviewImage runs.
        std::lock_guard<std::mutex> lock(UiDataMutex);
        PreviewImage = Image(2, 2, ImageFormatRgb24);
        PreviewImageCameraId = 4;
    }
    std::string text;
    CameraConfig silent = Device("silent");
    silent.id = 5;
    EXPECT_FALSE(StorePreviewImage(silent, text, kWait));
    EXPECT_EQ(text, "read timeout");
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        EXPECT_EQ(PreviewImage.width, 2u);
        EXPECT_EQ(PreviewImageCameraId, 4);
    }
    CameraConfig bgr = Device("bgr");
    bgr.id = 6;
    EXPECT_TRUE(StorePreviewImage(bgr, text, milliseconds(2000)));
    EXPECT_EQ(text, "ok 8x6");
    std::lock_guard<std::mutex> lock(UiDataMutex);
    EXPECT_EQ(PreviewImage.width, 8u);
    // The preview names the camera it shows.
    EXPECT_EQ(PreviewImageCameraId, 6);
    // The preview is global, so it is put back to empty for the tests that follow.
    PreviewImage.Release();
    PreviewImageCameraId = -1;
}

TEST_F(OneShot, ImageCaptureClearsTextOnSuccess) {
    Image image;
    // CaptureCameraFrame reports a success as "ok 8x6", but here success means empty text, so old
    // text has to be wiped.
    std::string text = "stale";
    EXPECT_TRUE(CaptureCameraImage(Device("gray"), image, &text, milliseconds(2000)));
    EXPECT_EQ(text, "");
    EXPECT_EQ(image.width, 8u);
    EXPECT_FALSE(CaptureCameraImage(Device("mjpeg"), image, &text, kWait));
    EXPECT_EQ(text, "unsupported frame format");
    EXPECT_EQ(image.width, 8u);  // untouched
}

TEST(OneShotConvert, RefusesOtherFormatsAndBadGeometry) {
    // Stride is in bytes: a row of 4 BGR24 pixels needs 12, so 11 is refused, as are a stride or
    // width of 0 and a negative height. The accepted cases read at most 2 rows of 12 bytes, well
    // within this buffer.
    uint8_t pixels[64] = {};
    struct Case {
        int32_t stride, width, height, format;
        bool ok;
        const char* text;
    } cases[] = {
        {12, 4, 2, FrameFormat::BGR24, true, ""},
        {4, 4, 2, FrameFormat::GRAY8, true, ""},
        {8, 4, 2, FrameFormat::UYVY, false, "unsupported frame format"},
        {8, 4, 2, FrameFormat::YUY2, false, "unsupported frame format"},
        {64, 4, 2, FrameFormat::MJPEG, false, "unsupported frame format"},
        {11, 4, 2, FrameFormat::BGR24, false, "frame copy failed"},
        {0, 4, 2, FrameFormat::GRAY8, false, "frame copy failed"},
        {4, 0, 2, FrameFormat::GRAY8, false, "frame copy failed"},
        {4, 4, -1, FrameFormat::GRAY8, false, "frame copy failed"},
    };
    for (const Case& test : cases) {
        Image out;
        std::string text;
        EXPECT_EQ(ConvertOneShotFrame(pixels, test.stride, test.width, test.height, test.format, out, text), test.ok)
            << test.stride << " " << test.width << " " << test.format;
        EXPECT_EQ(text, test.text);
        if (test.ok) {
            EXPECT_EQ(out.format, ImageFormatRgb24);
        }
    }
}

}  // namespace
