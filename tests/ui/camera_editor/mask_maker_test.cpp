// The mask maker over the fixture camera: a captured reference, painting
// with the brush, saving through the file dialog and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/camera_config_files.h"
#include "imaging/image_helpers.h"
#include "tests/ui/camera_editor/editor_fixture.h"
#include "tests/ui/harness/scripted_file_dialog.h"
#include "ui/camera_editor/editor_state.h"
#include "ui/camera_editor/mask_maker.h"

namespace {

class MaskMakerTest : public CameraEditorFixture {
protected:
    MaskMakerState& Maker() { return SharedCameraEditorState().maskMaker; }

    CameraConfig Bars(int width, int height) {
        CameraConfig c = OneShotCamera("bars");
        c.width = width;
        c.height = height;
        return c;
    }

    static uint8_t At(const Image& image, int x, int y, int channel = 0) {
        return image.Row(static_cast<uint64_t>(
            y))[static_cast<size_t>(x) * BytesPerPixel(image.format) + static_cast<size_t>(channel)];
    }

    static int CountMasked(const Image& mask) {
        int n = 0;
        for (uint64_t y = 0; y < mask.height; ++y)
            for (uint64_t x = 0; x < mask.width; ++x) n += mask.Row(y)[x] == 0;
        return n;
    }

    // The canvas lies right above the "Save Mask..." button, at the left of
    // the window's content, drawn at scale 1 for small frames.
    ImRect Canvas() {
        const ImGuiStyle& style = ImGui::GetStyle();
        const ImRect save = *ui.FindText("Save Mask...");
        const ImRect title = *ui.FindText("Mask Maker (drag to paint)");
        const float bottom = save.Min.y - style.FramePadding.y - style.ItemSpacing.y;
        const float w = static_cast<float>(Maker().mask.width);
        const float h = static_cast<float>(Maker().mask.height);
        return ImRect(title.Min.x, bottom - h, title.Min.x + w, bottom);
    }

    static std::string FileBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(MaskMakerTest, MakePaintAndSave) {
    Load(Bars(64, 48));
    ShowEditor();
    ASSERT_TRUE(ui.ClickText("Make"));
    ui.Frames(2);
    ASSERT_TRUE(ui.HasText("Mask Maker (drag to paint)"));
    ASSERT_EQ(Maker().reference.width, 64u);
    ASSERT_EQ(Maker().reference.height, 48u);
    EXPECT_EQ(At(Maker().reference, 0, 0, 0), 255) << "white bar";
    EXPECT_EQ(At(Maker().reference, 63, 0, 0), 0) << "black bar";
    EXPECT_EQ(At(Maker().reference, 20, 0, 0), 0) << "cyan bar has no red";
    ASSERT_EQ(Maker().mask.width, 64u);
    EXPECT_EQ(CountMasked(Maker().mask), 0);
    EXPECT_FALSE(ui.TextureCalls().images.empty()) << "the canvas was uploaded";

    // A press at the bottom-right corner: the disc is cut at the mask's edges.
    const ImRect canvas = Canvas();
    // (Glyph boxes are a pixel or two inside their items: stay clear of the rim.)
    ui.MoveMouse(ImVec2(canvas.Max.x - 2.5f, canvas.Max.y - 8.0f));
    ui.Frame();
    ui.SetMouseButton(0, true);
    ui.Frames(2);
    ui.SetMouseButton(0, false);
    ui.Frame();
    EXPECT_EQ(At(Maker().mask, 63, 47), 0);
    EXPECT_EQ(At(Maker().mask, 45, 47), 0);
    EXPECT_EQ(At(Maker().mask, 63, 20), 0);
    EXPECT_EQ(At(Maker().mask, 63, 10), 255) << "37 px away";
    EXPECT_EQ(At(Maker().mask, 0, 0), 255);
    const int painted = CountMasked(Maker().mask);
    EXPECT_GT(painted, 0);
    EXPECT_LT(painted, 31 * 31) << "a quarter disc, clipped";

    // A press beside the canvas paints nothing.
    ui.Click(ImVec2(canvas.Min.x - 3, canvas.Max.y - 3));
    EXPECT_EQ(CountMasked(Maker().mask), painted);

    ScriptedFileDialog dialog;
    dialog.Answer({dir / "roof-mask"});
    ASSERT_TRUE(ui.ClickText("Save Mask..."));
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0].default_name, "roof_mask.png");
    EXPECT_EQ(dialog.requests[0].default_folder, CameraConfigDir());
    const std::string saved = dir / "roof-mask.png";
    EXPECT_EQ(record.mask, saved);
    EXPECT_EQ(std::string(mask), saved);
    EXPECT_EQ(Maker().loadedMaskPath, saved);
    EXPECT_TRUE(ui.HasText("saved: " + saved));
    Image loaded;
    ASSERT_TRUE(LoadImageFile(saved, ImageFormatGray8, loaded));
    EXPECT_EQ(CountMasked(loaded), painted);
    EXPECT_EQ(At(loaded, 63, 47), 0);

    // Make again for the same camera keeps the painted mask without reloading.
    ASSERT_TRUE(ui.ClickText("Close"));
    ASSERT_TRUE(ui.ClickText("Make"));
    EXPECT_EQ(CountMasked(Maker().mask), painted);
    EXPECT_TRUE(Maker().statusText.empty());

    // Another camera starts from empty images.
    record.name = "garden";
    ASSERT_TRUE(ui.ClickText("Close"));
    record.mask.clear();
    ASSERT_TRUE(ui.ClickText("Make"));
    EXPECT_EQ(CountMasked(Maker().mask), 0);
    EXPECT_TRUE(Maker().loadedMaskPath.empty());
}

TEST_F(MaskMakerTest, FailedCaptureGivesAGreyReference) {
    CameraConfig c = OneShotCamera("fail-open");
    Load(c);
    MakeMaskImages(Maker(), record);
    EXPECT_EQ(Maker().reference.width, 1280u);
    EXPECT_EQ(Maker().reference.height, 720u);
    EXPECT_EQ(At(Maker().reference, 100, 100, 1), 64);
    EXPECT_EQ(Maker().mask.width, 1280u);
    EXPECT_EQ(CountMasked(Maker().mask), 0);
    EXPECT_FALSE(Maker().statusOk);
    EXPECT_EQ(Maker().statusText.rfind("capture failed: ", 0), 0u) << Maker().statusText;
    EXPECT_TRUE(Maker().openRequest);
}

TEST_F(MaskMakerTest, MaskFileIsFittedToTheCapture) {
    const std::string file = dir / "small.png";
    ASSERT_TRUE(SaveImageFile(file, MakeFilledImage(640, 480, ImageFormatGray8, 0, 0, 0), 5, 100));
    CameraConfig c = Bars(1920, 1080);
    c.mask = file;
    Load(c);
    MakeMaskImages(Maker(), record);
    EXPECT_EQ(Maker().reference.width, 1920u);
    EXPECT_EQ(Maker().mask.width, 1920u);
    EXPECT_EQ(Maker().mask.height, 1080u);
    EXPECT_EQ(At(Maker().mask, 1900, 1000), 0) << "the file's black mask, resized";
    EXPECT_EQ(Maker().loadedMaskPath, file);
}

TEST_F(MaskMakerTest, SavedPathSuffixes) {
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a.png"},
        {"b.PNG", "b.PNG.png"},
        {"c.png", "c.png"},
        {"d.pn", "d.pn.png"},
    };
    Load(Bars(16, 8));
    MakeMaskImages(Maker(), record);
    for (const auto& [chosen, written] : cases) {
        SaveMaskImage(Maker(), record, mask, dir / chosen);
        EXPECT_TRUE(std::filesystem::exists(dir / written)) << chosen;
        EXPECT_EQ(record.mask, dir / written);
    }
}

TEST_F(MaskMakerTest, FailedSaveKeepsTheOldFile) {
    const std::string folder = dir / "masks";
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/keep.png";
    ASSERT_TRUE(SaveImageFile(file, MakeFilledImage(8, 8, ImageFormatGray8, 7, 7, 7), 5, 100));
    const std::string before = FileBytes(file);
    Load(Bars(16, 8));
    record.mask = file;

    SaveMaskImage(Maker(), record, mask, file);  // nothing made yet: no mask
    EXPECT_EQ(Maker().statusText, "save failed");
    EXPECT_FALSE(Maker().statusOk);

    MakeMaskImages(Maker(), record);
    std::filesystem::create_directories(folder + "/taken.png/inner");
    SaveMaskImage(Maker(), record, mask, folder + "/taken.png");
    EXPECT_EQ(Maker().statusText.rfind("save failed: ", 0), 0u) << Maker().statusText;
    EXPECT_EQ(record.mask, file) << "the record keeps its mask";
    EXPECT_EQ(FileBytes(file), before);
    // No temporary is left beside them.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep.png", "taken.png"}));
}

TEST_F(MaskMakerTest, ResetClearsTheStatusLine) {
    Load(OneShotCamera("fail-open"));
    MakeMaskImages(Maker(), record);
    ASSERT_FALSE(Maker().statusText.empty());
    CameraEditorReset = true;
    ShowEditor();
    EXPECT_TRUE(Maker().statusText.empty());
}

}  // namespace
