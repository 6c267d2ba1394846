// The descriptor-driven option editor: write-back form, defaults, warning
// and error lines, widget kinds and the tooltip over each label.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/ui/harness/ui_harness.h"
#include "ui/camera_editor/plugin_option_editor.h"

namespace {

PluginOptionSpec Spec(std::string key, std::string label, int32_t type, std::string def, double min = 0, double max = 0,
                      double step = 0, std::string values = {}, uint32_t flags = 0) {
    return PluginOptionSpec{std::move(key), std::move(label),  type, std::move(def), min, max,
                            step,           std::move(values), flags};
}

std::vector<PluginOptionSpec> Specs() {
    return {
        Spec("enabled", "Enabled", 0, "true"),
        Spec("count", "Count", 1, "4", 0, 10, 1),
        Spec("ratio", "", 2, "0.5", 0, 10, 0.1),
        Spec("label", "Label", 3, "\"cam\""),
        Spec("speed", "Speed", 4, "\"fast\"", 0, 0, 0,
             R"([{"value":"fast","label":"Fast"},{"value":"slow","label":"Slow"}])", 1),
        Spec("notes", "Notes", 5, "\"n\"", 0, 0, 0, {}, 2),
    };
}

class OptionEditorTest : public ::testing::Test {
protected:
    void Show(std::vector<PluginOptionSpec> specs, std::string* text) {
        ui.SetDrawInWindow([this, specs = std::move(specs), text] {
            if (EditPluginOptions("camera-options", specs, text)) ++rewrites;
        });
        ui.Frames(2);
    }
    // Ctrl+click turns a drag field into a text field.
    void TypeIntoDrag(const std::string& shown, const std::string& typed) {
        std::optional<ImRect> at = ui.FindText(shown);
        ASSERT_TRUE(at) << shown;
        ui.SetCtrl(true);
        ui.Click(at->GetCenter());
        ui.SetCtrl(false);
        ui.SetCtrl(true);
        ui.PressKey(GLFW_KEY_A);
        ui.SetCtrl(false);
        ui.TypeText(typed.c_str());
        ui.PressKey(GLFW_KEY_ENTER);
        ui.Frame();
    }

    UiHarness ui{ImVec2(900, 700)};
    int rewrites = 0;
};

TEST_F(OptionEditorTest, DefaultsUntilTheFirstEditThenCompactSortedText) {
    std::string text;
    Show(Specs(), &text);
    EXPECT_TRUE(ui.HasText("cam"));
    EXPECT_TRUE(ui.HasText("0.500"));
    EXPECT_TRUE(ui.HasText("ratio")) << "the key stands in for an empty label";
    EXPECT_FALSE(ui.HasText("Fast")) << "advanced options wait under the header";
    EXPECT_EQ(text, "");
    EXPECT_EQ(rewrites, 0);

    ASSERT_TRUE(ui.ClickText("cam"));
    ui.PressKey(GLFW_KEY_END);
    ui.TypeText("2");
    ui.Frame();
    EXPECT_EQ(text, R"({"label":"cam2"})") << "just the edited member";
    ui.PressKey(GLFW_KEY_ENTER);

    text = R"({"zeta":[1,2],"count":3,"名":"值"})";
    ui.Frames(2);
    TypeIntoDrag("3", "7");
    EXPECT_EQ(text, R"({"count":7,"zeta":[1,2],"名":"值"})") << "sorted, compact, unknown members kept";
}

TEST_F(OptionEditorTest, NumbersAreStoredAsTheirKind) {
    struct Case {
        std::string shown;
        std::string typed;
        std::string stored;
    };
    const Case cases[] = {
        {"0.500", "0.1", R"({"ratio":0.10000000149011612})"},
        {"0.500", "2", R"({"ratio":2.0})"},
        {"4", "2", R"({"count":2})"},
    };
    for (const Case& c : cases) {
        std::string text;
        Show(Specs(), &text);
        TypeIntoDrag(c.shown, c.typed);
        EXPECT_EQ(text, c.stored) << c.typed;
    }
}

TEST_F(OptionEditorTest, HugeNumbersStayNumbers) {
    std::string text = R"({"ratio":1e300})";
    Show({Spec("ratio", "Ratio", 2, "0.5", -1e300, 1e300, 1e30)}, &text);
    std::optional<ImRect> field = ui.FindText("Ratio");
    ASSERT_TRUE(field);
    // Drag the field to the left.
    const ImVec2 start(field->Max.x + 200, field->GetCenter().y);
    ui.MoveMouse(start);
    ui.Frame();
    ui.SetMouseButton(0, true);
    ui.Frame();
    ui.MoveMouse(ImVec2(start.x - 60, start.y));
    ui.Frames(3);
    ui.SetMouseButton(0, false);
    ui.Frame();
    ASSERT_GT(rewrites, 0);
    const nlohmann::json stored = nlohmann::json::parse(text);
    ASSERT_TRUE(stored["ratio"].is_number()) << text;
    EXPECT_TRUE(std::isfinite(stored["ratio"].get<double>())) << text;
}

TEST_F(OptionEditorTest, WrongKindsShowTheDefaultAndAWarning) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {R"({"count":"many"})", "4"},
        {R"({"count":2.5})", "4"},
        {R"({"ratio":2})", "2.000"},
        {R"({"speed":"warp"})", "Fast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        auto specs = Specs();
        specs[4].flags = 0;  // the enumeration in view
        Show(specs, &text);
        EXPECT_TRUE(ui.HasText(c.shown));
        const bool valid = c.text == R"({"ratio":2})";
        EXPECT_EQ(ui.HasText("Plugin option value warning: "), !valid);
        EXPECT_EQ(text, c.text) << "nothing written without an edit";
    }
}

TEST_F(OptionEditorTest, ErrorsStopTheForm) {
    auto duplicate = Specs();
    duplicate.push_back(Spec("count", "Again", 1, "1"));
    auto badType = Specs();
    badType[0].type = 6;
    auto badFlags = Specs();
    badFlags[0].flags = 4;
    auto emptyKey = Specs();
    emptyKey[1].key = "";
    std::string fine = "{}";
    std::string broken = "[1,2]";
    struct Case {
        std::vector<PluginOptionSpec> specs;
        std::string* text;
        const char* line;
    };
    const Case cases[] = {
        {Specs(), nullptr, "Plugin option storage is unavailable."},
        {duplicate, &fine, "Plugin descriptor error: "},
        {badType, &fine, "Plugin descriptor error: "},
        {badFlags, &fine, "Plugin descriptor error: "},
        {emptyKey, &fine, "Plugin descriptor error: "},
        {Specs(), &broken, "Plugin options error: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Show(c.specs, c.text);
        EXPECT_TRUE(ui.HasText(c.line));
        EXPECT_FALSE(ui.HasText("Enabled")) << "no widgets";
    }
    EXPECT_EQ(broken, "[1,2]");
}

TEST_F(OptionEditorTest, AdvancedAndReadOnly) {
    std::string text;
    Show(Specs(), &text);
    ASSERT_TRUE(ui.ClickText("Advanced plugin options"));
    EXPECT_TRUE(ui.HasText("Fast"));
    ASSERT_TRUE(ui.ClickText("Fast"));
    ASSERT_TRUE(ui.ClickText("Slow"));
    EXPECT_EQ(text, R"({"speed":"slow"})");

    ASSERT_TRUE(ui.ClickText("n"));
    ui.TypeText("x");
    ui.PressKey(GLFW_KEY_ENTER);
    EXPECT_EQ(text, R"({"speed":"slow"})") << "a read-only option cannot change";

    Show({Spec("a", "A", 0, "true")}, &text);
    EXPECT_FALSE(ui.HasText("Advanced plugin options"));
}

TEST_F(OptionEditorTest, LabelsShowTheirTooltipInBothLanguages) {
    for (int language : {0, 1}) {
        ui.SetLanguage(language);
        std::string text;
        Show(Specs(), &text);
        std::optional<ImRect> label = ui.FindText("Notes");
        ASSERT_TRUE(label);
        ui.MoveMouse(label->GetCenter());
        ui.Frames(40);
        EXPECT_TRUE(ui.HasText(language == 1 ? "参数键：notes" : "Key: notes")) << language;
        EXPECT_TRUE(ui.HasText(language == 1 ? "状态：只读" : "State: read-only")) << "also while disabled";
        ui.MoveMouse(ImVec2(-100, -100));
        ui.Frame();
    }
}

}  // namespace
