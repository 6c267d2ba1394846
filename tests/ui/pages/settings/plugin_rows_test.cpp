// The back-end rows of the System pane over fixture plug-ins loaded by the
// real plug-in manager: the type combos, the option defaults a pick merges,
// which plug-in's options are shown, and the automatic choices.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/published_app_config.h"
#include "app/services.h"
#include "tests/plugins/fixture_paths.h"
#include "tests/ui/pages/settings/settings_driver.h"
#include "ui/pages/settings/plugin_type_combo.h"

namespace {

// Plug-ins from a fixture directory fill the global plug-in manager, and the tests work the System
// pane's combos over them. A pick goes from a click on the row's cell to an item in the popup,
// then into TheAppConfig, where the plug-in's default options are merged into the option text.
// Tests check the stored type and text and which options rows are drawn. The automatic choice is
// also tested without the pane, by calling the resolve functions directly. Both the manager and
// the configuration are global, so every test starts with fresh ones and clears them at the end.
class PluginRows : public ::testing::Test {
protected:
    void SetUp() override {
        EditAppConfig([](AppConfig& c) { c = AppConfig(); });
        Plugins = std::make_unique<PluginManager>();
        Plugins->LoadDirectory(FixtureDir("settings"));
        // The tests below name these plug-ins one by one, so an incomplete fixture directory stops
        // them here with a plain count.
        ASSERT_EQ(Plugins->classifier.size(), 3u);
        ASSERT_EQ(Plugins->video_reader.size(), 3u);
        ASSERT_EQ(Plugins->skyfit_solver.size(), 2u);
    }
    void TearDown() override {
        Plugins.reset();
        EditAppConfig([](AppConfig& c) { c = AppConfig(); });
    }

    // Opens the combo of the row labelled `label` and picks `item`.
    void Pick(const std::string& label, const std::string& item) {
        // Cell adds 10 font sizes to the label's left edge to reach the widget column, then these
        // 3, which lands inside the combo.
        page_.ui.Click(page_.Cell(label, 3.0f));
        // A failed assertion in this helper leaves only Pick; the calling test carries on with its
        // own checks.
        ASSERT_TRUE(page_.ui.AnyPopupOpen()) << label;
        // The same text can be found more than once, for instance in the closed combo's preview
        // and in the open list.
        const std::vector<ImRect> items = page_.ui.FindExactText(item);
        ASSERT_FALSE(items.empty()) << item;
        page_.ui.Click(items.back().GetCenter());  // the popup is drawn last
        page_.ui.Frame();
    }

    static nlohmann::json Options(const std::string& text) { return nlohmann::json::parse(text); }

    SettingsDriver page_;
};

TEST_F(PluginRows, ComboListsAutoThenEveryTypeByName) {
    // No default uses the key "keep", so its survival shows that a pick merges into the text and
    // does not replace it.
    EditAppConfig([&](AppConfig& c) { c.classifier_options = R"({"keep":1})"; });
    page_.Settle();
    page_.ui.Click(page_.Cell("Classifier", 3.0f));
    ASSERT_TRUE(page_.ui.AnyPopupOpen());
    const ImRect popup = *page_.ui.TopPopupRect();
    std::vector<float> rows;
    for (const char* item : {"(Auto)", "CLSA", "CLSB", "PLAIN"}) {
        float y = -1.0f;
        // "(Auto)" is also the preview of other combos, so only a hit inside the popup counts; -1
        // remains when there is none.
        for (const ImRect& r : page_.ui.FindExactText(item))
            if (popup.Contains(r.GetCenter())) y = r.Min.y;
        ASSERT_GE(y, 0.0f) << item << " is not in the list";
        rows.push_back(y);
    }
    // is_sorted alone would accept four equal heights, so the first row must also lie above the
    // last.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()) && rows.front() < rows.back());
    page_.ui.Click(page_.ui.FindExactText("CLSA").back().GetCenter());
    page_.ui.Frame();

    EXPECT_EQ(TheAppConfig.classifier_type, "CLSA");
    EXPECT_EQ(PublishedAppConfig()->classifier_type, "CLSA");
    // {"keep":1} merged with the defaults gain 12 and mode "a" gives all three keys.
    nlohmann::json merged = Options(TheAppConfig.classifier_options);
    EXPECT_EQ(merged["keep"], 1) << "earlier keys stay";
    EXPECT_EQ(merged["gain"], 12);
    EXPECT_EQ(merged["mode"], "a");
    EXPECT_TRUE(page_.ui.HasText("Classifier Options"));
}

TEST_F(PluginRows, SwitchingTypesKeepsValuesAndAutoKeepsTheText) {
    EditAppConfig([&](AppConfig& c) {
        c.classifier_type = "CLSA";
        c.classifier_options = R"({"gain":50,"old":"x"})";
    });
    page_.Settle();
    Pick("Classifier", "CLSB");
    EXPECT_EQ(TheAppConfig.classifier_type, "CLSB");
    // From {"gain":50,"old":"x"} only the missing "mode" is added; "old" stays although it came
    // from the earlier text.
    nlohmann::json merged = Options(TheAppConfig.classifier_options);
    EXPECT_EQ(merged["gain"], 50) << "a present value is not replaced by the default";
    EXPECT_EQ(merged["old"], "x");
    EXPECT_EQ(merged["mode"], "a");

    const std::string before = TheAppConfig.classifier_options;
    Pick("Classifier", "PLAIN");
    // Compared as text, not as parsed JSON: a plug-in without defaults must not even reformat the
    // options.
    EXPECT_EQ(TheAppConfig.classifier_options, before);
    EXPECT_FALSE(page_.ui.HasText("Classifier Options")) << "a plug-in without options has no options row";

    Pick("Classifier", "(Auto)");
    EXPECT_EQ(TheAppConfig.classifier_type, "");
    EXPECT_EQ(TheAppConfig.classifier_options, before);
    // For an empty classifier type the row stays but shows a hint, because no plug-in's options
    // stand in for it as they do for the reader and the solver.
    EXPECT_TRUE(page_.ui.HasText("Classifier Options"));
    EXPECT_TRUE(page_.ui.HasText("Select a classifier backend to edit its options."));
}

TEST_F(PluginRows, PickingTheShownItemChangesNothing) {
    EditAppConfig([&](AppConfig& c) {
        c.classifier_type = "CLSA";
        c.classifier_options = "{}";
    });
    page_.Settle();
    // A real switch to CLSA would have added gain and mode, so the unchanged "{}" shows that
    // picking the current item is ignored.
    Pick("Classifier", "CLSA");
    EXPECT_EQ(TheAppConfig.classifier_options, "{}") << "no defaults merged";
}

TEST_F(PluginRows, UnregisteredTypeShowsAutoAndKeepsItsText) {
    EditAppConfig([&](AppConfig& c) {
        c.classifier_type = "GONE";
        // Registered types here keep the other two combos from showing "(Auto)", which makes the
        // single match below belong to the classifier.
        c.video_reader_type = "LIBAV";
        c.skyfit_solver_type = "DEFAULT";
    });
    page_.Settle();
    EXPECT_FALSE(page_.ui.HasText("Classifier Options"));
    // An unregistered type differs from an empty one: neither the options nor the hint is drawn.
    EXPECT_FALSE(page_.ui.HasText("Select a classifier backend to edit its options."));
    EXPECT_EQ(page_.ui.FindExactText("(Auto)").size(), 1u) << "the classifier combo alone shows the type";
    Pick("Classifier", "(Auto)");
    // The combo falls back to showing item 0 for "GONE", so picking item 0 is no change and the
    // stored type is not cleared.
    EXPECT_EQ(TheAppConfig.classifier_type, "GONE") << "item 0 was already shown";
}

TEST_F(PluginRows, OptionsRowsFollowTheAutomaticChoice) {
    page_.Settle();
    // Empty types: LIBAV and DEFAULT (both with options) stand for them.
    EXPECT_TRUE(page_.ui.HasText("Video Reader Options"));
    EXPECT_TRUE(page_.ui.HasText("SkyFit Options"));
    // These two plug-ins have no options, so naming them must remove the rows that the automatic
    // choice had shown.
    EditAppConfig([&](AppConfig& c) {
        c.video_reader_type = "AREAD";
        c.skyfit_solver_type = "ASOLVE";
    });
    page_.ui.Frames(2);
    EXPECT_FALSE(page_.ui.HasText("Video Reader Options"));
    EXPECT_FALSE(page_.ui.HasText("SkyFit Options"));
}

TEST_F(PluginRows, AutomaticVideoReaderAndSolverFollowTheirPreference) {
    struct Case {
        std::vector<std::string> erased;
        std::string type;
        const char* reader;  // null: none
    };
    const Case readers[] = {
        {{}, "", "LIBAV"},      {{"LIBAV"}, "", "OPENCV"}, {{"LIBAV", "OPENCV"}, "", "AREAD"},
        {{}, "AREAD", "AREAD"}, {{}, "NOPE", nullptr},     {{"LIBAV", "OPENCV", "AREAD"}, "", nullptr},
    };
    // With an empty type LIBAV comes first, then OPENCV, then what is left: erasing LIBAV gives
    // OPENCV, and erasing both gives AREAD. A named type gets no such fallback, so "NOPE" gives
    // null with all three present.
    for (const Case& c : readers) {
        // Erasing changes the manager itself, so each case loads a full set again.
        Plugins = std::make_unique<PluginManager>();
        Plugins->LoadDirectory(FixtureDir("settings"));
        for (const std::string& type : c.erased) Plugins->video_reader.erase(type);
        const VideoReaderPluginEntry* entry = ResolveVideoReaderEntry(c.type);
        if (!c.reader) {
            EXPECT_EQ(entry, nullptr) << c.type;
        } else {
            ASSERT_NE(entry, nullptr) << c.reader;
            EXPECT_EQ(entry->type, c.reader);
        }
    }

    // The loop erased only video readers, so both solvers are still registered in the last
    // manager. DEFAULT wins although ASOLVE sorts before it.
    EXPECT_EQ(ResolveSkyFitSolverEntry("")->type, "DEFAULT") << "before ASOLVE, the first by name";
    EXPECT_EQ(ResolveSkyFitSolverEntry("ASOLVE")->type, "ASOLVE");
    EXPECT_EQ(ResolveSkyFitSolverEntry("NOPE"), nullptr);
    // Without the preferred solver, an empty type falls to the one that remains.
    Plugins->skyfit_solver.erase("DEFAULT");
    EXPECT_EQ(ResolveSkyFitSolverEntry("")->type, "ASOLVE");
}

TEST_F(PluginRows, WithoutPluginsEachComboOffersOnlyAuto) {
    // A manager that has loaded nothing replaces the one from SetUp, leaving all three combos
    // without types.
    Plugins = std::make_unique<PluginManager>();
    page_.Settle();
    page_.ui.Click(page_.Cell("Video Reader", 3.0f));
    ASSERT_TRUE(page_.ui.AnyPopupOpen());
    // The classifier, reader and solver previews give three matches and the open list adds one, so
    // a second "(Auto)" in the list would make five.
    EXPECT_EQ(page_.ui.FindExactText("(Auto)").size(), 4u) << "three previews and the one item";
    EXPECT_FALSE(page_.ui.HasText("Video Reader Options"));
}

}  // namespace
