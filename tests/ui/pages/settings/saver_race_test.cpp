// The real meteor saver on its own thread while the System pane edits the
// folder layout, the threshold and the station: the saver reads only the
// published copies, so the race detector stays quiet, and every event is
// saved with values the pane had set.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/published_app_config.h"
#include "tests/events/saver_fixture.h"
#include "tests/support/files.h"
#include "tests/ui/pages/settings/settings_driver.h"

namespace {

TEST(SettingsWhileSaving, SaverReadsOnlyPublishedCopies) {
    constexpr int kEvents = 12;
    TempDir dir;
    UseUtcLocalTime();
    MeteorIdCounter = 0;
    TheAppConfig = AppConfig();
    TheAppConfig.data = dir.path();
    TheAppConfig.detConf = 0.5f;
    PublishAppConfig();
    DataBase db(dir / "vt.db");
    std::mutex ui_mutex;
    LatestMeteorList latest;
    MeteorSaveContext context;
    context.database = &db;
    context.current_app_config = PublishedAppConfig;
    context.db_mutex = &DataBaseMutex;
    context.ui_mutex = &ui_mutex;
    context.latest = &latest;

    SettingsDriver page;
    page.Settle();
    std::atomic<bool> done{false};
    std::thread saver([&] {
        for (int i = 0; i < kEvents; ++i) {
            MeteorQueue queue;
            queue.enqueue(StreakMeteor(1, 64, 48));
            SaveQueuedMeteors(queue, context);
        }
        done = true;
    });
    int edits = 0;
    while (!done || edits < 4) {
        const bool odd = edits % 2 == 1;
        page.Enter("Latitude", odd ? "-33.5" : "51.25");
        page.Enter("Confidence", odd ? "0.25" : "0.75");
        page.Enter("Name", odd ? "South" : "North");
        ASSERT_TRUE(page.ui.ClickText(odd ? "flat" : "yyyymmdd"));
        ASSERT_TRUE(page.ui.ClickText(odd ? "yyyymmdd" : "flat"));
        ++edits;
    }
    saver.join();

    int sidecars = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (e.path().extension() != ".json") continue;
        ++sidecars;
        const auto doc = nlohmann::json::parse(ReadFile(e.path().string()));
        EXPECT_TRUE(std::set<std::string>({"yyyymmdd", "flat"}).count(doc["layout"].get<std::string>()))
            << doc["layout"];
        // Typing publishes each prefix of a number ("0.7" on the way to "0.75").
        const double det_conf = doc["det_conf"].get<double>();
        EXPECT_TRUE(det_conf >= 0.0 && det_conf <= 0.75) << det_conf;
    }
    EXPECT_EQ(sidecars, kEvents);
    TheAppConfig = AppConfig();
}

}  // namespace
