// The File Detection page on the real window, in English and Chinese: tinted
// result lines with a preview, and the detection configuration popup.
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/database_access.h"
#include "app/ui_data.h"
#include "store/database.h"
#include "tests/support/event_store.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/screenshot.h"
#include "ui/pages/file_detection/file_results.h"
#include "ui/pages/file_detection/file_detection_page.h"

namespace {

// Counts the pixels whose three channels each differ from the target by at most 11. For the target
// (34, 197, 94) that accepts red 23 to 45, green 186 to 208 and blue 83 to 105, which leaves room
// for blending at edges. The i + 2 bound skips an incomplete last triple and gives 0 for an empty
// shot.
int PixelsNear(const Screenshot& shot, int r, int g, int b) {
    int n = 0;
    for (size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
        if (std::abs(shot.rgb[i] - r) < 12 && std::abs(shot.rgb[i + 1] - g) < 12 && std::abs(shot.rgb[i + 2] - b) < 12)
            ++n;
    return n;
}

class FileDetectionScreenshots : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        database_.emplace(std::filesystem::path(dir_.path()));
        db_ = database_->get();
        std::vector<GeneratedEvent> events;
        for (int i = 0; i < 5; ++i) {
            GeneratedEvent e;
            e.event_time = 1718000000.0 + 60.0 * i;
            // The five labels come out as 1, 0, -1, 1, 0. The single -1 is why the test later
            // expects four polled verdicts for five meteors.
            e.label = i % 3 == 0 ? 1 : (i % 3 == 1 ? 0 : -1);
            e.confidence = 0.81f;
            events.push_back(e);
        }
        meteors_ = GenerateEvents(*db_, dir_.path(), events);
    }
    void TearDown() override { database_.reset(); }

    // Declared before database_, so the directory outlives the database built inside it.
    TempDir dir_;
    std::optional<TempDatabase> database_;
    // Borrowed from database_, so it dangles once TearDown has reset that.
    DataBase* db_ = nullptr;
    MeteorPtrList meteors_;
};

TEST_P(FileDetectionScreenshots, ResultsAndConfigurationRenderInTheLanguage) {
    const int language = GetParam();
    RealWindow window;
    ASSERT_NE(window.window(), nullptr);
    VideoReaderRegistry no_readers;
    FileDetectionPageState page;
    page.initialised = true;
    page.list = std::make_unique<MeteorListState>(no_readers);
    page.rows = {FileResultRow{"/videos/dusk.avi", "dusk.avi", {meteors_[0], meteors_[1], meteors_[2]}},
                 FileResultRow{"/videos/quiet.mp4", "quiet.mp4", {}},
                 FileResultRow{"/videos/late.wmv", "late.wmv", {meteors_[3], meteors_[4]}}};
    // The selection is made inside the first drawn frame and only there, so later frames of the
    // same shot draw what the page made of it.
    bool ready = false;
    const Screenshot results = window.Take("file_detection_results", language, [&] {
        if (!ready) {
            ready = true;
            page.list->SelectMeteor(meteors_[0], 0);
            page.selected_row = 0;
        }
        DrawFileDetectionPage(page);
    });
    EXPECT_TRUE(LooksRight(results));
    EXPECT_GT(PixelsNear(results, 34, 197, 94), 20);  // the accepted verdict's box on the picture
    EXPECT_EQ(page.list->extras.size(), 4u);          // the polled verdicts of the stored meteors

    const Screenshot popup = window.Take("file_detection_config", language, [&] {
        // Asks again on each frame until the popup is open, and from then on leaves the page's own
        // request flag as it is.
        page.popup_request = page.popup_request || !ImGui::IsPopupOpen("##fd_cfg");
        DrawFileDetectionPage(page);
    });
    EXPECT_TRUE(LooksRight(popup));
}

// Parameter 0 runs as "en" and 1 as "zh"; the same number is handed to Take as the language.
INSTANTIATE_TEST_SUITE_P(Languages, FileDetectionScreenshots, ::testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "zh" : "en"); });

}  // namespace
