// A whole run of the File Detection page: a queued folder scanned by the
// real libav camera plug-in, the events stored by the real meteor worker with
// the fixture classifier accepting them, while the page draws, steps through
// the lines and polls the verdicts; then a classifier re-run with the fixture
// rejecting everything turns the lines "Other".
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "app/ui_data.h"
#include "store/database.h"
#include "tests/support/scene_video.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/pages/file_detection/file_results.h"
#include "ui/pages/file_detection/file_detection_page.h"
#include "ui/ui_state.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;
using sky_scene::WriteSkyVideo;

namespace {

// The fixture's only box covers the whole network input, so it holds every
// meteor's track.
constexpr const char* kAccepting = R"({"fixture_boxes":[[0,0.9,0,0,4096,4096]]})";
constexpr const char* kRejecting = R"({"fixture_boxes":[]})";

// Frames until `done` holds or a minute has passed.
bool DrawUntil(UiHarness& ui, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        ui.Frame();
    }
    return true;
}

int Sidecars(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".json") ++n;
    return n;
}

TEST(FileDetectionFlow, FolderRunStoresEventsWhileThePageDraws) {
    TempDir dir;
    const fs::path videos = fs::path(dir.path()) / "videos";
    WriteSkyVideo(videos / "two.avi", {1.0, 2.5});
    WriteSkyVideo(videos / "none.avi", {});
    WriteSkyVideo(videos / "sub/one.mp4", {1.5});

    CreateServices();
    LoadLibavPlugins(*Plugins);
    Plugins->LoadPlugin(VT_CLS_ZETA);
    const ClassifierPluginEntry* zeta = FindPluginEntry(Plugins->classifier, "ZETA");
    ASSERT_NE(zeta, nullptr);
    const std::string model = (fs::path(dir.path()) / "meteor.onnx").string();
    std::ofstream(model) << "m";
    GlobalClassifier->SetBackend(zeta);
    ASSERT_TRUE(GlobalClassifier->LoadModel(model, kAccepting));
    ClassificationEnabled = true;
    auto database = std::make_unique<TempDatabase>(fs::path(dir.path()));
    DataBase* db = database->get();
    TheAppConfig = AppConfig{};
    TheAppConfig.data = (fs::path(dir.path()) / "data").string();
    TheAppConfig.detConf = 0.5f;
    PublishAppConfig();
    AppRunning = true;
    MeteorWorkerThread = std::make_unique<std::thread>(MeteorWorker);

    UiHarness ui;
    FileDetectionPageState page;
    page.initialised = true;
    page.list = std::make_unique<MeteorListState>(Plugins->video_reader);
    page.config.daytimeDetect = true;
    page.queue = {videos.string()};
    ui.SetDrawInWindow([&page] { DrawFileDetectionPage(page); });
    ui.Frame();
    StartFileDetection(page);
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[2].file_name, "one.mp4");  // the .avi files first, in the walk's order
    const size_t two = page.rows[0].file_name == "two.avi" ? 0 : 1;
    const size_t none = 1 - two;

    // The page keeps drawing, stepping and polling while the scan and the
    // saver run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int frame = 0;
    while (std::chrono::steady_clock::now() < until &&
           (FileDetectionRunActive(page) || !SaverIdle(page, page.rows_copy))) {
        if (++frame % 3 == 0) ui.PressKey(frame % 2 ? GLFW_KEY_DOWN : GLFW_KEY_UP);
        ui.Frame();
    }
    ASSERT_FALSE(FileDetectionRunActive(page));
    ui.Frames(3);

    size_t meteors = 0;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        EXPECT_GE(page.rows[two].meteors.size(), 2u);
        EXPECT_TRUE(page.rows[none].meteors.empty());
        EXPECT_GE(page.rows[2].meteors.size(), 1u);
        for (const FileResultRow& r : page.rows)
            for (const auto& m : r.meteors) {
                ++meteors;
                EXPECT_GE(m->id, 0);
                EXPECT_TRUE(fs::exists(fs::u8path(m->picture))) << m->picture;
            }
        EXPECT_EQ(LatestMeteors.size(), meteors);
    }
    EXPECT_EQ(Sidecars(videos / "vt"), static_cast<int>(page.rows[two].meteors.size()));
    EXPECT_EQ(Sidecars(videos / "sub/vt"), static_cast<int>(page.rows[2].meteors.size()));
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        EXPECT_EQ(db->GetMeteorsInRange(0, 2147483647, 0, 100).size(), meteors);
    }

    // The saver's verdicts reach the Class column, then a re-run with the
    // classifier rejecting everything turns every line "Other".
    const size_t lines = meteors;
    EXPECT_TRUE(DrawUntil(ui, [&] { return ui.FindExactText("Meteor").size() == lines; }))
        << ui.FindExactText("Meteor").size() << " of " << lines;
    ASSERT_TRUE(GlobalClassifier->LoadModel(model, kRejecting));
    StartFileYoloBatch(page);
    EXPECT_TRUE(
        DrawUntil(ui, [&] { return !page.list->yolo_running.load() && ui.FindExactText("Other").size() == lines; }))
        << ui.FindExactText("Other").size() << " of " << lines;
    EXPECT_TRUE(ui.FindExactText("Meteor").empty());
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        std::vector<int32_t> ids;
        for (const auto& m : db->GetMeteorsInRange(0, 2147483647, 0, 100)) ids.push_back(m->id);
        const auto extras = db->GetMeteorExtras(ids);
        EXPECT_EQ(extras.size(), lines);
        for (const auto& [id, extra] : extras) EXPECT_EQ(extra.yolo_label, 0) << id;
    }

    page.StopTasks();
    StopCameras();
    JoinMeteorWorker();
    database->Withdraw();
    page.list.reset();
    ClassificationEnabled = false;
    ReleaseServices();
    std::lock_guard<std::mutex> lock(UiDataMutex);
    LatestMeteors.clear();
}

}  // namespace
