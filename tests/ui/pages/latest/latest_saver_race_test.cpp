// The meteor worker as the station runs it, saving events a camera queues,
// while the Latest page draws the list and deletes from it, one at a time and
// by selection: the race detector stays quiet, and what is left in the list
// is exactly what is left in the store.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <optional>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "app/app_state.h"
#include "app/camera_threads.h"
#include "app/database_access.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "app/ui_data.h"
#include "capture/meteor_queue.h"
#include "tests/events/saver_fixture.h"
#include "tests/support/temp_database.h"
#include "tests/ui/harness/ui_harness.h"
#include "ui/meteor_list/deleted_meteors.h"
#include "ui/pages/latest/latest_page.h"

namespace fs = std::filesystem;

namespace {

TEST(LatestWhileSaving, PageDeletesWhileTheWorkerAppends) {
    constexpr int kEvents = 24;
    TempDir dir;
    UseUtcLocalTime();
    MeteorIdCounter = 0;
    CreateServices();
    auto database = std::make_unique<TempDatabase>(dir.path());
    DataBase* db = database->get();
    TheAppConfig = AppConfig{};
    TheAppConfig.data = dir / "data";
    PublishAppConfig();
    AppRunning = true;
    MeteorWorkerThread = std::make_unique<std::thread>(MeteorWorker);

    const uint64_t deletedBefore = DeletedMeteorCount();
    UiHarness ui;
    LatestPageState page;
    ui.SetDrawInWindow([&page] { DrawLatestPage(page); });
    std::atomic<bool> queued_all{false};
    std::thread camera([&] {
        for (int i = 0; i < kEvents; ++i) {
            GlobalMeteorQueue().enqueue(StreakMeteor(1, 64, 48));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        queued_all = true;
    });

    // Single deletes of the current row and batch deletes of everything
    // selected, while new events keep arriving.
    int rounds = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!queued_all || GlobalMeteorQueue().size_approx() > 0 || rounds < 8) &&
           std::chrono::steady_clock::now() < until) {
        ui.Frame();
        ui.PressKey(GLFW_KEY_DOWN);
        if (rounds % 3 == 2 && ui.ClickText("Select All")) {
            ui.PressKey(GLFW_KEY_DELETE);
            ui.PressKey(GLFW_KEY_ENTER);
        } else if (rounds % 3 == 0) {
            ui.PressKey(GLFW_KEY_DELETE);
            ui.PressKey(GLFW_KEY_ENTER);
        }
        ++rounds;
    }
    camera.join();
    StopCameras();
    JoinMeteorWorker();
    ui.Frames(2);

    std::set<int32_t> listed;
    {
        std::lock_guard<std::mutex> lock(UiDataMutex);
        for (const auto& m : LatestMeteors) {
            ASSERT_TRUE(m);
            listed.insert(m->id);
            EXPECT_TRUE(fs::exists(fs::u8path(m->picture))) << m->picture;
        }
    }
    std::set<int32_t> stored;
    {
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        for (const auto& m : db->GetMeteorsInRange(0, 2147483647, 0, 1000)) stored.insert(m->id);
    }
    EXPECT_EQ(listed, stored);
    // Every event was saved once: what is stored and what was deleted. (The
    // store may give a deleted newest id again, so the id counter says less.)
    EXPECT_EQ(stored.size() + (DeletedMeteorCount() - deletedBefore), static_cast<size_t>(kEvents));
    EXPECT_LT(stored.size(), static_cast<size_t>(kEvents));  // and some were deleted
    int sidecars = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir / "data"))
        if (e.path().extension() == ".json") ++sidecars;
    EXPECT_EQ(sidecars, static_cast<int>(stored.size()));

    database->Withdraw();
    page.Reset();
    ReleaseServices();
    std::lock_guard<std::mutex> lock(UiDataMutex);
    LatestMeteors.clear();
}

}  // namespace
