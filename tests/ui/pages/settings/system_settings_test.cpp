// The System pane over a real temporary store, driven through the headless
// interface: bounds and clamps, classification on and off, the folder layout,
// "Save Settings", the debug log level and the display scale request.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/app_state.h"
#include "app/database_access.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "store/database.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/pages/settings/settings_driver.h"
#include "ui/last_det_conf.h"
#include "ui/ui_state.h"
#include "ui/ui_scale.h"

namespace {

class SystemSettings : public ::testing::Test {
protected:
    // Order matters here: the configuration is reset and pointed into the temporary folder before
    // the store is opened, and it is published last, so the published copy starts equal to the one
    // in memory.
    void SetUp() override {
        TheAppConfig = AppConfig();
        EditAppConfig([&](AppConfig& c) { c.data = dir_ / "data"; });
        // A threshold that no test expects to see again. A check for 0.7 therefore proves that the
        // page itself replaced this value.
        LastDetConf = 0.55f;
        PendingUiScale = 0.0f;
        database_.emplace(dir_.path());
        db_ = database_->get();
        PublishAppConfig();
    }
    void TearDown() override {
        database_.reset();
        TheAppConfig = AppConfig();
        PendingUiScale = 0.0f;
        // The log level belongs to the whole process, so it is put back even when the debug log
        // test stops half way on a failed assertion.
        spdlog::set_level(spdlog::level::info);
    }

    // Reads the rows into a fresh AppConfig, under the same mutex the application uses. Values
    // that exist only in TheAppConfig cannot slip into the result, so a match means the value was
    // really written.
    AppConfig StoredRows() {
        AppConfig stored;
        std::lock_guard<std::mutex> lock(DataBaseMutex);
        db_->LoadConfigRows(stored);
        return stored;
    }
    // Opens its own read-only connection to the file, past the DataBase object. The table name is
    // pasted into the statement, because SQL cannot bind a table name as a parameter; callers pass
    // literals.
    int64_t RowCount(const char* table) {
        SQLite::Database db(dir_ / "vt.db", SQLite::OPEN_READONLY);
        return db.execAndGet(std::string("SELECT COUNT(*) FROM ") + table).getInt64();
    }

    // Declared before the database that lives inside it. Members are destroyed in reverse order,
    // so the folder outlasts the open file.
    TempDir dir_;
    std::optional<TempDatabase> database_;
    DataBase* db_ = nullptr;
    SettingsDriver page_;
};

// One value typed into one field. The reader need not look at the field that was typed into: the
// "RSS Warn (MB)" case types 1000 there and then reads rss_critical, to show that it did not move.
struct ClampCase {
    const char* label;
    const char* typed;
    std::function<double(const AppConfig&)> read;
    double expected;
};

TEST_F(SystemSettings, EnteredValuesAreHeldToTheirBounds) {
    EditAppConfig([&](AppConfig& c) { c.station.latitude = 23.0f; });
    // The cases share one configuration and run in order, so some rest on earlier ones. Latitude
    // is set to 12.5 first, and the "nan" after it must leave 12.5 in place. In the same way 1536,
    // reached by typing 700 into "RSS Critical (MB)", must survive the next entry. Out-of-range
    // numbers move to the nearest bound, as 123 does to 90, while "nan" and "inf" are refused and
    // the old value stays.
    const ClampCase cases[] = {
        {"Interval (ms)", "50", [](const AppConfig& c) { return c.memmon.interval; }, 100},
        {"Swap Warn (MB)", "-5", [](const AppConfig& c) { return c.memmon.swap_warn; }, 0},
        {"RSS Critical (MB)", "700", [](const AppConfig& c) { return c.memmon.rss_critical; }, 1536},
        {"RSS Warn (MB)", "1000", [](const AppConfig& c) { return c.memmon.rss_critical; }, 1536},
        {"Growth Warn (MB)", "0", [](const AppConfig& c) { return c.memmon.growth_warn; }, 1},
        {"Latitude", "123", [](const AppConfig& c) { return c.station.latitude; }, 90},
        {"Latitude", "-91.5", [](const AppConfig& c) { return c.station.latitude; }, -90},
        {"Longitude", "500", [](const AppConfig& c) { return c.station.longitude; }, 360},
        {"Longitude", "-200", [](const AppConfig& c) { return c.station.longitude; }, -180},
        {"UTC Offset", "40", [](const AppConfig& c) { return c.station.utcoffset; }, 14},
        {"Altitude", "8848.5", [](const AppConfig& c) { return c.station.altitude; }, 8848.5},
        {"Confidence", "1.5", [](const AppConfig& c) { return c.detConf; }, 0.99},
        {"Confidence", "0.4", [](const AppConfig& c) { return c.detConf; }, 0.4},
        {"Max Sep (deg)", "-3", [](const AppConfig& c) { return c.showerMaxRadiantSepDeg; }, 0},
        {"Latitude", "12.5", [](const AppConfig& c) { return c.station.latitude; }, 12.5},
        {"Latitude", "nan", [](const AppConfig& c) { return c.station.latitude; }, 12.5},
        {"Height Weight", "inf", [](const AppConfig& c) { return c.showerScoreHeightWeight; }, 0.1},
        {"Font Scale", "nan", [](const AppConfig& c) { return c.font_scale; }, 0},
    };
    page_.Settle();
    for (const ClampCase& c : cases) {
        page_.Enter(c.label, c.typed);
        // Fields such as latitude are floats and the expected values doubles, so 0.99 and 0.4 are
        // not matched exactly; 1e-4 absorbs the rounding.
        EXPECT_NEAR(c.read(TheAppConfig), c.expected, 1e-4) << c.label << " " << c.typed;
        // The saver's copy follows in the same frame.
        EXPECT_NEAR(c.read(*PublishedAppConfig()), c.expected, 1e-4) << c.label << " " << c.typed;
    }
    // The table's RSS Warn case reads only the critical value, so the warning itself is checked
    // here.
    EXPECT_EQ(TheAppConfig.memmon.rss_warn, 1000) << "lowering the warning leaves the critical value";
}

TEST_F(SystemSettings, EnableYoloRoundTripsTheThreshold) {
    // Sets the threshold behind the page's back. Drawing alone must then copy it to LastDetConf,
    // replacing the 0.55 from SetUp.
    EditAppConfig([&](AppConfig& c) { c.detConf = 0.7f; });
    page_.Settle();
    EXPECT_FLOAT_EQ(LastDetConf, 0.7f);

    // Switching off overwrites detConf with -1, so the old threshold survives only in LastDetConf.
    // The second toggle takes 0.7 back from there.
    page_.Toggle("Enable YOLO");
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, -1.0f);
    EXPECT_FLOAT_EQ(PublishedAppConfig()->detConf, -1.0f);
    EXPECT_TRUE(page_.ui.HasText("-1.000")) << "the field shows detConf itself";
    page_.Toggle("Enable YOLO");
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, 0.7f);

    // A negative commit switches classification off and keeps the threshold,
    // also when "-0" was on the way.
    page_.Enter("Confidence", "-0.3");
    // Typing -0.3 ends as exactly -1, not as -0.3, and LastDetConf must not pick up any value
    // passed through while typing.
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, -1.0f);
    EXPECT_FLOAT_EQ(LastDetConf, 0.7f);
    page_.Toggle("Enable YOLO");
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, 0.7f);

    // A field that is off takes no input.
    page_.Toggle("Enable YOLO");
    page_.Enter("Confidence", "0.2");
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, -1.0f);

    // Not a number counts as off; ticking restores the last threshold.
    EditAppConfig([&](AppConfig& c) { c.detConf = std::nanf(""); });
    // NaN fails every ordinary comparison, so a plain test for a negative value would not see it
    // as off. These frames also give the page the chance to remember NaN as the last threshold,
    // which the 0.7 below rules out.
    page_.ui.Frames(2);
    page_.Toggle("Enable YOLO");
    EXPECT_FLOAT_EQ(TheAppConfig.detConf, 0.7f);
}

TEST_F(SystemSettings, LayoutComboShowsAndSetsTheFolderLayout) {
    // An unknown layout and an empty one are treated differently. "custom" is shown as yyyymmdd
    // but stays in the configuration, while the empty string further down is replaced by yyyymmdd.
    EditAppConfig([&](AppConfig& c) { c.storage_layout = "custom"; });
    page_.Settle();
    EXPECT_TRUE(page_.ui.HasText("yyyymmdd"));
    EXPECT_EQ(TheAppConfig.storage_layout, "custom") << "kept until an item is picked";

    // The combo is opened by clicking its preview text; the second click picks the item from the
    // opened list.
    ASSERT_TRUE(page_.ui.ClickText("yyyymmdd"));
    ASSERT_TRUE(page_.ui.ClickText("flat"));
    EXPECT_EQ(TheAppConfig.storage_layout, "flat");
    EXPECT_EQ(PublishedAppConfig()->storage_layout, "flat");

    EditAppConfig([&](AppConfig& c) { c.storage_layout.clear(); });
    // One frame without any click is enough: drawing the pane fills in the empty layout and
    // publishes it.
    page_.ui.Frame();
    EXPECT_EQ(TheAppConfig.storage_layout, "yyyymmdd");
    EXPECT_EQ(PublishedAppConfig()->storage_layout, "yyyymmdd");
}

TEST_F(SystemSettings, SaveTwiceInsertsThenUpdates) {
    page_.Settle();
    page_.Enter("Name", "Ridge");
    page_.Enter("Latitude", "45.25");
    // Text that is not JSON must not block the save. It is stored as an empty object, and the copy
    // in memory changes with it.
    EditAppConfig([&](AppConfig& c) { c.classifier_options = "not json"; });
    ASSERT_TRUE(page_.ui.ClickText("Save Settings"));
    EXPECT_EQ(LastDatabaseError, "");
    // The first save inserts both rows and writes their ids back into memory. The second save must
    // find these ids and update, so they are kept for comparison.
    const int32_t config_id = TheAppConfig.id;
    const int32_t station_id = TheAppConfig.station.id;
    EXPECT_GE(config_id, 0);
    EXPECT_GE(station_id, 0);
    EXPECT_EQ(TheAppConfig.classifier_options, "{}") << "normalised in memory";
    // The published copy must learn the new id too; otherwise code that reads the snapshot would
    // still see a station without a row.
    EXPECT_EQ(PublishedAppConfig()->station.id, station_id);

    page_.Enter("Latitude", "-33.5");
    EditAppConfig([&](AppConfig& c) { c.storage_layout = "flat"; });
    ASSERT_TRUE(page_.ui.ClickText("Save Settings"));
    EXPECT_EQ(TheAppConfig.id, config_id);
    EXPECT_EQ(TheAppConfig.station.id, station_id);
    // Unchanged ids alone would not rule out an extra row, so the tables are counted as well.
    EXPECT_EQ(RowCount("config"), 1);
    EXPECT_EQ(RowCount("station"), 1);
    const AppConfig stored = StoredRows();
    // The name was typed before the first save and not touched again, so finding it beside the new
    // latitude shows that the update keeps the other columns.
    EXPECT_EQ(stored.station.name, "Ridge");
    EXPECT_FLOAT_EQ(stored.station.latitude, -33.5f);
    EXPECT_EQ(stored.storage_layout, "flat");
}

TEST_F(SystemSettings, FailedSaveIsReportedAndLeavesTheStationRow) {
    page_.Settle();
    // This save inserts the rows. The trigger below fires only on UPDATE, so without existing rows
    // the next save would not run into it.
    ASSERT_TRUE(page_.ui.ClickText("Save Settings"));
    ASSERT_GE(TheAppConfig.id, 0);
    {
        // The block closes this second connection before the page writes again. The trigger stays
        // in the file and makes each later update of config fail with the given message.
        SQLite::Database db(dir_ / "vt.db", SQLite::OPEN_READWRITE);
        db.exec("CREATE TRIGGER frozen BEFORE UPDATE ON config BEGIN SELECT RAISE(ABORT, 'config is frozen'); END");
    }
    page_.Enter("Name", "Elsewhere");
    LogCapture log;
    ASSERT_TRUE(page_.ui.ClickText("Save Settings"));
    // rfind with position 0 can match only at the start, so this checks the prefix; the next check
    // finds SQLite's own message behind it.
    EXPECT_EQ(LastDatabaseError.rfind("UpdateCfg/Station: ", 0), 0u) << LastDatabaseError;
    EXPECT_NE(LastDatabaseError.find("config is frozen"), std::string::npos) << LastDatabaseError;
    EXPECT_NE(log.Text().find("error|UpdateCfg/Station: "), std::string::npos) << log.Text();
    EXPECT_NE(StoredRows().station.name, "Elsewhere") << "the station is not written after a failed config";
    EXPECT_EQ(TheAppConfig.station.name, "Elsewhere") << "memory stays as edited";
}

TEST_F(SystemSettings, SaveWithoutDatabaseIsReported) {
    // Takes the store away from the application while the fixture keeps the object, so TearDown
    // can still reset it as usual.
    database_->Withdraw();
    page_.Settle();
    LogCapture log;
    ASSERT_TRUE(page_.ui.ClickText("Save Settings"));
    EXPECT_EQ(LastDatabaseError, "UpdateCfg/Station: database is not open");
    EXPECT_NE(log.Text().find("error|UpdateCfg/Station: database is not open"), std::string::npos);
}

TEST_F(SystemSettings, DebugLogSwitchesEveryLoggerLevel) {
    // A logger of its own shows that the box reaches all registered loggers and not just the
    // default one. Registration is what makes spdlog::set_level apply to it.
    auto other = std::make_shared<spdlog::logger>("settings-test-other");
    spdlog::register_logger(other);
    page_.Settle();
    ASSERT_TRUE(page_.ui.ClickText("Debug Log"));
    EXPECT_EQ(spdlog::get_level(), spdlog::level::trace);
    EXPECT_EQ(other->level(), spdlog::level::trace);
    ASSERT_TRUE(page_.ui.ClickText("Debug Log"));
    EXPECT_EQ(spdlog::get_level(), spdlog::level::info);
    EXPECT_EQ(other->level(), spdlog::level::info);
    // The registry is global and refuses a second logger of the same name, so the entry is removed
    // for the case that the test is repeated in one process.
    spdlog::drop("settings-test-other");
}

TEST_F(SystemSettings, CompletedFontScaleEditRequestsTheScale) {
    page_.Settle();
    EXPECT_TRUE(page_.ui.HasText("(auto)"));
    page_.Enter("Font Scale", "10");
    EXPECT_FLOAT_EQ(TheAppConfig.font_scale, 10.0f) << "the frame loop clamps, not the field";
    // The field only leaves a request in PendingUiScale. It passes on the typed 10 as it is, since
    // limiting the scale is left to the frame loop.
    EXPECT_FLOAT_EQ(PendingUiScale, 10.0f);
    EXPECT_FALSE(page_.ui.HasText("(auto)"));

    // Automatic: the window's content scale, 1 without any window.
    PendingUiScale = 0.0f;
    page_.Enter("Font Scale", "0");
    EXPECT_FLOAT_EQ(PendingUiScale, 1.0f);
    EXPECT_TRUE(page_.ui.HasText("(auto)"));
}

TEST_F(SystemSettings, TextsAreFilledOnceAndCutAtACharacterBoundary) {
    // 1,022 ASCII bytes, then a three-byte character that would not fit.
    EditAppConfig([&](AppConfig& c) {
        c.station.name = std::string(1022, 'a') + "\xE6\x98\x9F";
        c.plugin_dir = "/opt/plugins";
    });
    page_.Settle();
    // The name is 1,022 + 3 = 1,025 bytes long. The copy ends after the last "a", with no stray
    // byte of the cut character behind it, so the buffer still holds valid UTF-8.
    EXPECT_EQ(std::string(page_.state.system.station_name), std::string(1022, 'a'));
    EXPECT_EQ(std::string(page_.state.system.plugin_dir), "/opt/plugins");
    // The text buffers are copies taken when the pane is first drawn. A later change of the
    // configuration does not reach them, so the old folder is still shown.
    EditAppConfig([&](AppConfig& c) { c.plugin_dir = "/elsewhere"; });
    page_.ui.Frames(2);
    EXPECT_EQ(std::string(page_.state.system.plugin_dir), "/opt/plugins") << "filled once per run";
}

TEST_F(SystemSettings, PluginDirectoryShowsTheFolderSearchedAndTakesNoTyping) {
    page_.Settle();
    // plugin_dir is empty in a default configuration, so the box shows the folder that is used in
    // its place.
    EXPECT_EQ(std::string(page_.state.system.plugin_dir), DefaultPluginDirectory());
    // Plug-ins load once at start-up and the folder is not stored: typing
    // would promise what never happens.
    page_.Enter("Plugin Directory", "/typed");
    EXPECT_TRUE(TheAppConfig.plugin_dir.empty());
    EXPECT_EQ(std::string(page_.state.system.plugin_dir), DefaultPluginDirectory());
}

TEST_F(SystemSettings, ClassifierThatCannotRunSaysWhyBesideTheBox) {
    struct Case {
        bool model_loaded;
        bool plugin_loaded;
        const char* shown;  // null: no note
    };
    // With neither loaded, the missing plugin is the reason given, and the missing model is named
    // only once a plugin is there. With both loaded no note may appear.
    const Case cases[] = {
        {false, false, "Unavailable: no classifier plugin loaded"},
        {false, true, "Unavailable: no classifier model loaded"},
        {true, true, nullptr},
    };
    const char* notes[] = {"Unavailable: no classifier plugin loaded", "Unavailable: no classifier model loaded"};
    TheAppConfig.detConf = 0.5f;  // ticked: the stored wish
    for (const Case& c : cases) {
        Plugins = std::make_unique<PluginManager>();
        // The subscript creates the map entry; a filled classifier map is all that tells this case
        // from the one without a plugin.
        if (c.plugin_loaded) Plugins->classifier["fake"].type = "fake";
        ClassificationEnabled = c.model_loaded;
        page_.Settle();
        // Both notes are checked in each case, so a wrong note showing beside the right one fails
        // too.
        for (const char* note : notes)
            EXPECT_EQ(page_.ui.HasText(note), c.shown && std::string(c.shown) == note) << note;
    }
    // These globals are not part of TearDown, so the test clears them itself before the next one
    // runs.
    Plugins.reset();
    ClassificationEnabled = false;
}

TEST_F(SystemSettings, OnlyThePluginSectionReadsInEnglish) {
    // A second driver in language 1; the fixture's own page_ is not drawn in this test.
    SettingsDriver chinese(1);
    chinese.Settle();
    std::set<std::string> misses(chinese.ui.TrMisses().begin(), chinese.ui.TrMisses().end());
    const std::set<std::string> english = {"Plugin Backends",
                                           "Plugin Directory",
                                           "Security",
                                           "Classifier",
                                           "Classifier Options",
                                           "Video Reader",
                                           "SkyFit Solver",
                                           "(Auto)",
                                           "Video Reader Options",
                                           "SkyFit Options",
                                           "Select a classifier backend to edit its options."};
    // The check goes one way: each missing translation must be on the list, but a listed text that
    // gets a translation later does not fail the test.
    for (const std::string& miss : misses) EXPECT_TRUE(english.count(miss)) << "no translation for " << miss;
    EXPECT_TRUE(chinese.ui.HasText("站点信息"));
    EXPECT_TRUE(chinese.ui.HasText("Plugin Backends"));
}

}  // namespace
