// Bringing an image into the session: from a file, from a camera's newest
// frame, or from the shared preview of that same camera only.
#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/resource.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "astro/time_coords.h"
#include "catalog/bright_star_catalog.h"

#include "imaging/image_helpers.h"
#include "platform/wall_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/pages/calibration/calibration_rig.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/image_acquisition.h"
#include "ui/pages/calibration/observation_time.h"
#include "ui/pages/calibration/session_sources.h"
#include "app/calibration_session/session_file.h"

namespace {

using calibration_rig::AddCamera;
using calibration_rig::PutPreviewFrame;
using calibration_rig::SetSharedPreview;

// Fixture for everything that replaces the session's image. The page holds the session state and
// three copies of the picture (BGR, RGB and gray) that have to change together. A test usually
// calls StartSession, then opens, captures or imports, and finally checks either the new image or,
// through ExpectFirstImageKept, that a refusal left the old one in place.
class ImageAcquisition : public calibration_rig::CameraRig {
protected:
    TempDir dir_;
    CalibrationPage page_;

    // The file type follows the extension of the name, so "second.jpg" is written as a JPEG
    // despite this method's name. A failed save is recorded, but the path is still returned.
    std::string WritePng(const std::string& name, int w, int h, uint8_t b, uint8_t g, uint8_t r) {
        const std::string path = dir_ / name;
        EXPECT_TRUE(
            SaveImageFile(path, MakeFilledImage(w, h, ImageFormatBgr24, b, g, r), ImageFileTypeFromPath(path), 9));
        return path;
    }
    // A session with work on it and a first image.
    void StartSession() {
        // No other image in these tests is 40 pixels wide, so the width alone tells whether the
        // first one is still there. A failed ASSERT leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(OpenImageFile(page_, WritePng("first.png", 40, 30, 1, 2, 3)));
        page_.session.observations.push_back(StarObservation{1, 5.0, 6.0});
        page_.session.matches.push_back(StarMatch{1, 424});
        page_.session.solution.pointing.ra0_rad = 1.25;
        // Loading the first image raises both flags. They are lowered here so that a raised flag
        // later can only come from the next image.
        page_.session.texture_dirty = false;
        page_.session.fit_view_request = false;
    }
    // All three copies are checked because a replacement that stops halfway would leave them with
    // different sizes.
    void ExpectFirstImageKept() {
        EXPECT_EQ(page_.session.width, 40);
        EXPECT_EQ(page_.image_bgr.width, 40u);
        EXPECT_EQ(page_.image_rgb.width, 40u);
        EXPECT_EQ(page_.image_gray.width, 40u);
        EXPECT_EQ(page_.session.source, dir_ / "first.png");
        EXPECT_FALSE(page_.session.texture_dirty);
        EXPECT_FALSE(page_.session.fit_view_request);
    }
};

TEST_F(ImageAcquisition, AFileBecomesTheSessionImageAndKeepsTheWork) {
    StartSession();
    // The observation time is stored in whole seconds. Loaded at 100.9 it becomes 100, which would
    // be below an unrounded start of 100.9.
    const double before = std::floor(UnixNow());
    const std::string second = WritePng("second.jpg", 64, 48, 200, 100, 50);
    ASSERT_TRUE(OpenImageFile(page_, second));
    const CalibrationPageState& s = page_.session;
    EXPECT_EQ(s.width, 64);
    EXPECT_EQ(s.height, 48);
    EXPECT_EQ(ImageFormat(page_.image_bgr), ImageFormatBgr24);
    EXPECT_EQ(ImageFormat(page_.image_rgb), ImageFormatRgb24);
    EXPECT_EQ(ImageFormat(page_.image_gray), ImageFormatGray8);
    // Blue-green-red 200, 100, 50 kept in order through the JPEG.
    EXPECT_NEAR(page_.image_rgb.data[0], 50, 4);
    // JPEG is lossy, hence the tolerance of 4; swapped channels would be off by 150.
    EXPECT_NEAR(page_.image_rgb.data[2], 200, 4);
    EXPECT_NEAR(page_.image_bgr.data[0], 200, 4);
    EXPECT_EQ(s.source, second);
    EXPECT_EQ(s.src_type, 1);
    // A file gets no frame time, so this stays 0.0, and the observation time below starts at the
    // moment of loading.
    EXPECT_EQ(s.timestamp_unix, 0.0);
    EXPECT_GE(s.obs_time_unix, before);
    EXPECT_EQ(s.obs_time_unix, std::floor(s.obs_time_unix));
    EXPECT_TRUE(s.texture_dirty);
    EXPECT_TRUE(s.fit_view_request);
    EXPECT_EQ(s.status, "Loaded: " + second);
    // The new picture replaces only the image: observations, matches and pointing from
    // StartSession are still there.
    EXPECT_EQ(s.observations.size(), 1u);
    EXPECT_EQ(s.matches.size(), 1u);
    EXPECT_EQ(s.solution.pointing.ra0_rad, 1.25);
}

TEST_F(ImageAcquisition, AMissingOrUndecodableFileLeavesTheSession) {
    StartSession();
    const std::string garbage = dir_ / "clip.png";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before it is opened as an image.
    std::ofstream(garbage) << "not an image at all";
    // Three ways to fail: no such file, a file that does not decode, and a directory. They run on
    // one session, so damage done by an earlier failure would show in the later ones too.
    for (const std::string& path : {dir_ / "missing.png", garbage, dir_.path()}) {
        EXPECT_FALSE(OpenImageFile(page_, path));
        EXPECT_EQ(page_.session.status, "Failed to load: " + path);
        ExpectFirstImageKept();
    }
}

TEST_F(ImageAcquisition, OnlyAColourImageIsAccepted) {
    StartSession();
    std::string error;
    // The gray image is a valid picture of the wrong format; the next call passes an image without
    // pixels and no place for the error text, which is allowed.
    EXPECT_FALSE(SetSessionImage(page_, MakeFilledImage(8, 8, ImageFormatGray8, 9, 0, 0), &error));
    EXPECT_EQ(error, "invalid BGR image");
    EXPECT_FALSE(SetSessionImage(page_, Image(), nullptr));
    ExpectFirstImageKept();
}

TEST_F(ImageAcquisition, CaptureWithoutACameraChangesNothing) {
    StartSession();
    page_.session.status = "before";
    struct Case {
        int cameras;
        int index;
    };
    // Index 3 with three cameras is the first one past the end. Every camera that exists has a
    // frame waiting, so falling back to another camera would succeed and change the status.
    for (const Case c : {Case{0, 0}, Case{3, 5}, Case{3, -1}, Case{3, 3}}) {
        calibration_rig::Clear();
        for (int i = 0; i < c.cameras; ++i) {
            auto camera = AddCamera(i + 1, "cam");
            PutPreviewFrame(*camera, MakeFilledImage(16, 16, ImageFormatBgr24, 1, 1, 1));
        }
        page_.session.camera_index = c.index;
        CaptureLiveFrame(page_);
        EXPECT_EQ(page_.session.status, "before") << c.cameras << " " << c.index;
        ExpectFirstImageKept();
    }
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's mapped bytes, from /proc/self/status; 0 when unknown.
uint64_t MappedBytes() {
    // VmSize counts the address space, the same quantity that RLIMIT_AS limits. The number starts
    // after the 7 characters of the label and is in kB: "VmSize: 2048 kB" gives 2097152 bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}
#endif

// A frame whose colour copies cannot be made (memory runs out) is refused
// with the reason; the session keeps its image. Run in a child whose address
// space leaves room for one more copy of the frame and a quarter.
TEST_F(ImageAcquisition, AFrameThatCannotBePreparedLeavesTheSession) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs an address-space limit; the sanitizers' allocators end the program when memory runs out";
#else
    // In this style the child starts the program anew and runs the test up to the EXPECT_EXIT, so
    // the session and the large frame are made there before the limit applies.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartSession();
    constexpr uint64_t kWidth = 8000;
    constexpr uint64_t kHeight = 6000;
    const Image sky = MakeFilledImage(kWidth, kHeight, ImageFormatBgr24, 1, 2, 3);
    PutPreviewFrame(*AddCamera(1, "Roof"), sky);
    page_.session.camera_index = 0;
    page_.session.status = "before";
    // The frame takes 8000 * 6000 * 3 = 144,000,000 bytes and the limit leaves 180,000,000. After
    // one copy 36,000,000 remain, too little even for the gray copy of 48,000,000. Exit code 2
    // means the limit could not be set, which fails the test instead of passing it without a
    // limit. The parent cannot see the child's memory, so the outcome travels over stderr.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = MappedBytes() + kWidth * kHeight * 3 * 5 / 4;
            if (MappedBytes() == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
            CaptureLiveFrame(page_);
            const CalibrationPageState& s = page_.session;
            const bool kept = s.width == 40 && page_.image_bgr.width == 40u && page_.image_rgb.width == 40u &&
                              page_.image_gray.width == 40u && s.source == dir_ / "first.png" && !s.texture_dirty;
            std::fprintf(stderr, "status=%s %s\n", s.status.c_str(), kept ? "kept" : "replaced");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "status=Failed to prepare frame: image conversion failed kept");
#endif
}

// The same for an image file, opened or named by a session file: the file
// decodes, but its colour copies cannot be made. The child's address space
// leaves room for the decoder's two copies of the image and a sixth more,
// short of the third and gray copies the session needs.
TEST_F(ImageAcquisition, AnImageThatCannotBePreparedLeavesTheSession) {
#if !defined(__linux__) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "needs an address-space limit; the sanitizers' allocators end the program when memory runs out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr uint64_t kWidth = 8000;
    constexpr uint64_t kHeight = 6000;
    const std::string image = dir_ / "large.jpg";
    ASSERT_TRUE(SaveImageFile(image, MakeFilledImage(kWidth, kHeight, ImageFormatBgr24, 1, 2, 3),
                              ImageFileTypeFromPath(image), 90));
    const std::string session_file = dir_ / "session.json";
    {
        // A session file that names the large image by its path. Type 1 is what OpenImageFile sets
        // for a file, and the size is that of the real image. All of this is written before any
        // limit applies.
        CalibrationPageState exported;
        exported.source = image;
        exported.src_type = 1;
        exported.width = static_cast<int>(kWidth);
        exported.height = static_cast<int>(kHeight);
        std::string error;
        ASSERT_TRUE(ExportDebugSession(exported, session_file, &error)) << error;
    }
    // Both ways in meet the same shortage but report it differently: opening names the failed
    // conversion, importing only says that the image could not be loaded.
    struct Case {
        const char* name;
        bool import;
        const char* status;
    };
    const Case cases[] = {
        {"opened", false, "status=Failed to prepare image: image conversion failed kept"},
        {"named by a session file", true, "status=Import failed: unable to load image kept"},
    };
    // Once is enough for both cases: each one runs in its own child, so neither the lowered limit
    // nor a changed session reaches the other.
    StartSession();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two copies of the image take 288,000,000 bytes and the limit leaves 312,000,000. The
        // remaining 24,000,000 hold neither a third colour copy (144,000,000) nor the gray one
        // (48,000,000). The observation is checked too, since an import could have replaced the
        // work before the image failed.
        EXPECT_EXIT(
            {
                rlimit limit{};
                ::getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = MappedBytes() + kWidth * kHeight * 3 * 13 / 6;
                if (MappedBytes() == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
                if (c.import)
                    ImportSessionFile(page_, session_file);
                else
                    OpenImageFile(page_, image);
                const CalibrationPageState& s = page_.session;
                const bool kept = s.width == 40 && page_.image_bgr.width == 40u && page_.image_rgb.width == 40u &&
                                  page_.image_gray.width == 40u && s.source == dir_ / "first.png" &&
                                  s.observations.size() == 1u && !s.texture_dirty;
                std::fprintf(stderr, "status=%s %s\n", s.status.c_str(), kept ? "kept" : "replaced");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), c.status);
    }
#endif
}

TEST_F(ImageAcquisition, ACaptureTakesTheCamerasPreviewSizedFrame) {
    StartSession();
    // The factor of 2 given to the camera is what turns the frame of 1920x1080 into the 960x540
    // expected below.
    auto camera = AddCamera(7, "Roof", 2.0f);
    PutPreviewFrame(*camera, MakeFilledImage(1920, 1080, ImageFormatBgr24, 30, 60, 90));
    const double before = std::floor(UnixNow());
    CaptureLiveFrame(page_);
    const CalibrationPageState& s = page_.session;
    EXPECT_EQ(s.status, "Captured from Roof");
    EXPECT_EQ(s.width, 960);
    EXPECT_EQ(s.height, 540);
    EXPECT_EQ(page_.image_gray.width, 960u);
    // Red, the last of the three fill values, comes first in the RGB copy. The comparison is exact
    // because no lossy file lies between.
    EXPECT_EQ(page_.image_rgb.data[0], 90);
    // The source carries the camera's id, not its index in the list, and type 0 marks a live frame
    // where a file has 1.
    EXPECT_EQ(s.source, "live:7");
    EXPECT_EQ(s.src_type, 0);
    EXPECT_GE(s.timestamp_unix, before);
    // A live frame has a time of its own, and it serves as the observation time as well, unlike a
    // file, whose timestamp is 0.0.
    EXPECT_EQ(s.timestamp_unix, s.obs_time_unix);
    EXPECT_TRUE(s.texture_dirty);
    EXPECT_TRUE(s.fit_view_request);
    EXPECT_EQ(s.observations.size(), 1u);
    // The slot was taken: the Live page gets the next frame.
    EXPECT_EQ(camera->TakePreview(), nullptr);
}

TEST_F(ImageAcquisition, TheSharedPreviewServesOnlyItsOwnCamera) {
    StartSession();
    AddCamera(7, "Roof");
    AddCamera(9, "Yard");
    // Index 0 is the roof camera, id 7. No frame was put into its preview slot, so the capture can
    // only fall back on the shared preview.
    page_.session.camera_index = 0;

    // The Live page last showed the yard camera: its sky is not the roof's.
    SetSharedPreview(MakeFilledImage(32, 24, ImageFormatBgr24, 0, 0, 255), 9);
    CaptureLiveFrame(page_);
    EXPECT_EQ(page_.session.status, "No frame available");
    ExpectFirstImageKept();

    // Nor is a preview of unknown origin.
    SetSharedPreview(MakeFilledImage(32, 24, ImageFormatBgr24, 0, 0, 255), -1);
    CaptureLiveFrame(page_);
    EXPECT_EQ(page_.session.status, "No frame available");

    // The same picture as before, now marked with id 7. Only the id differs from the refused
    // attempts, so it alone decides.
    SetSharedPreview(MakeFilledImage(32, 24, ImageFormatBgr24, 0, 0, 255), 7);
    CaptureLiveFrame(page_);
    EXPECT_EQ(page_.session.status, "Captured from Roof");
    EXPECT_EQ(page_.session.width, 32);
    EXPECT_EQ(page_.image_bgr.data[2], 255);
    EXPECT_EQ(page_.session.source, "live:7");
}

// A camera that stored its calibration six hours ago delivers a sky frame:
// the capture takes it from the preview slot and the calibration is turned
// to the capture's time.
TEST_F(ImageAcquisition, ACapturedSkyInheritsTheStoredCalibrationTurnedToNow) {
    const calibration_rig::SkyCamera rig = calibration_rig::AddSkyCamera(7, "Roof");
    const calibration_rig::InheritedSky& sky = rig.sky;
    // The catalogue is handed over directly; the inheriting step below needs it to fill the list
    // of stars around the turned centre.
    page_.session.catalog = GetBrightStarCatalog();
    page_.session.catalog_loaded = true;

    // The order matters: the capture sets the timestamp to which the stored pointing is then
    // turned.
    CaptureLiveFrame(page_);
    InheritActiveCalibration(page_.session);
    const CalibrationPageState& s = page_.session;
    ASSERT_EQ(s.width, 1920);
    ASSERT_EQ(s.height, 1080);
    const star_field::TruthStar& star = sky.field.truth.front();
    // Reads the pixel nearest to the brightness centre given for a star. One byte per pixel is
    // assumed, so it fits gray images only.
    const auto at = [&](const Image& image) {
        return image.data[static_cast<int64_t>(std::lround(star.y)) * image.stride + std::lround(star.x)];
    };
    // Equal values at a star's place show that the rendered sky itself reached the session,
    // neither scaled nor shifted.
    EXPECT_EQ(at(page_.image_gray), at(sky.field.image));

    // The test's own running time also turns the sky, so the angle since the scene's moment is
    // added to the expected values.
    const double late_deg = calibration_rig::TurnSinceScene(sky, s.timestamp_unix);
    // Adding 720 before the modulo brings a difference that passed through zero back into 0 to
    // 360: -269.754 becomes 450.246 and then 90.246. That is six hours at the sidereal rate of
    // about 15.041 degrees per hour.
    const double moved =
        std::fmod((s.solution.pointing.ra0_rad - sky.stored.pointing.ra0_rad) / astro::kDegToRad + 720.0, 360.0);
    EXPECT_NEAR(moved, 90.246 + late_deg, 0.01);
    EXPECT_NEAR(s.solution.pointing.ra0_rad, sky.config.solution.pointing.ra0_rad + late_deg * astro::kDegToRad,
                0.01 * astro::kDegToRad);
    EXPECT_EQ(s.solution.pointing.ref_time_unix, s.timestamp_unix);
    // Turning in time moves the right ascension only, so the declination must be the stored value
    // exactly, without a tolerance.
    EXPECT_EQ(s.solution.pointing.dec0_rad, sky.stored.pointing.dec0_rad);
    EXPECT_EQ(s.solution.distortion.type, 4);
    EXPECT_TRUE(s.has_initial_guess);
    EXPECT_GT(s.catalog_stars.size(), 100u);
    EXPECT_EQ(s.status, "Inherited active calibration (distortion + pointing, time-rotated)");
}

}  // namespace
