// The camera editor's pieces that draw nothing: help and tooltip texts,
// control descriptions, text buffers, stream passwords, edit preparation
// and exporter resolution.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/camera_config_files.h"
#include "app/output_registry.h"
#include "tests/support/temp_dir.h"
#include "ui/camera_editor/camera_edit_state.h"
#include "ui/camera_editor/camera_help_table.h"
#include "ui/camera_editor/device_text.h"
#include "ui/camera_editor/field_rows.h"
#include "ui/camera_editor/plugin_option_tooltip.h"
#include "ui/camera_editor/text_buffer.h"
#include "ui/camera_editor/type_pickers.h"

namespace {

TEST(CameraHelpTable, EveryRowHasBothLanguagesUnderAUniqueKey) {
    std::set<std::string_view> keys;
    for (size_t i = 0; i < CameraHelpTableSize; ++i) {
        const CameraHelpRow& row = CameraHelpTable[i];
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_GE(row.english.size(), 159u) << row.key;
        EXPECT_LE(row.english.size(), 261u) << row.key;
        EXPECT_FALSE(row.chinese.empty()) << row.key;
        EXPECT_NE(row.chinese, row.english) << row.key;
    }
    EXPECT_EQ(keys.size(), 70u);
}

TEST(CameraHelpTable, LookupIsExactAndPicksTheLanguage) {
    const std::string_view english = LookupCameraHelp("Gain", 0);
    const std::string_view chinese = LookupCameraHelp("Gain", 1);
    ASSERT_FALSE(english.empty());
    ASSERT_FALSE(chinese.empty());
    EXPECT_NE(english, chinese);
    EXPECT_EQ(LookupCameraHelp("Gain", 2), english) << "only 1 means Chinese";
    EXPECT_NE(chinese.find("增益"), std::string_view::npos);
    for (const char* miss : {"gain", "Gain ", "增益", "Initial radius", "Min span", ""}) {
        const std::string_view found = LookupCameraHelp(miss, 0);
        EXPECT_TRUE(found.empty()) << '"' << miss << '"';
        EXPECT_EQ(found.data(), nullptr) << miss;
    }
    EXPECT_EQ(LookupCameraHelp("Min candidates", 0),
              "Minimum number of mutually consistent recalibration candidates required before promotion; values "
              "below 3 are normalized to 3. Raising it reduces one-off errors but delays updates and requires more "
              "qualifying events.");
}

// Help rows must say what the detector does with the value; each case names
// words of a wrong reading that must not come back.
TEST(CameraHelpTable, HelpMatchesWhatTheDetectorDoes) {
    struct Case {
        const char* key;
        int language;
        const char* says;
        const char* never;  // may be null
    };
    const Case cases[] = {
        {"speedLimit", 0, "Lowest apparent speed, in pixels per second", "per frame"},
        {"speedLimit", 1, "最低视速度", "像素/帧"},
        {"timeLimit", 0, "0 or less rejects every moving track", "disable the duration"},
        {"motionChainHeadingTol", 0, "a negative value uses persistenceAngleTol", "disables the heading"},
        {"motionChainLimit", 0, "0 or less uses 128", "0 disables"},
        {"Denoise", 0, "The built-in detector does not read it", "0 disables the filter"},
        {"downscale", 0, "saved images and clips are reduced", "keep the full resolution"},
        {"daytimeDetect", 0, "between dawn and dusk", "sunrise"},
        {"strictConnectivity", 0, "two thirds of the straight path", "four direct neighbours"},
        {"bboxMinRatio", 0, "start-to-end distance", "must fill"},
        {"Queue capacity", 0, "at most 64 are used", nullptr},
    };
    for (const Case& c : cases) {
        const std::string_view help = LookupCameraHelp(c.key, c.language);
        EXPECT_NE(help.find(c.says), std::string_view::npos) << c.key << ": " << help;
        if (c.never) {
            EXPECT_EQ(help.find(c.never), std::string_view::npos) << c.key << ": " << help;
        }
    }
}

PluginOptionSpec Spec(std::string key, int32_t type, std::string def, uint32_t flags = 0) {
    PluginOptionSpec s;
    s.key = std::move(key);
    s.type = type;
    s.default_json = std::move(def);
    s.flags = flags;
    return s;
}

TEST(PluginOptionTooltip, DescriptionComesFromTheTableOnlyForItsEditor) {
    PluginOptionSpec crf = Spec("crf", 1, "23");
    crf.min = 0;
    crf.max = 51;
    crf.step = 1;
    const std::string table = PluginOptionTooltip("exporter-options", crf, false);
    EXPECT_EQ(table.rfind("Constant Rate Factor quality control", 0), 0u) << table;
    EXPECT_NE(table.find("\n\nKey: crf\nDefault: 23\nRange: 0 to 51\nStep: 1"), std::string::npos) << table;
    EXPECT_EQ(table.find("Type:"), std::string::npos);

    const std::string composed = PluginOptionTooltip("camera-options", crf, false);
    EXPECT_EQ(composed.rfind("This parameter (“crf”) is provided by the plugin.", 0), 0u) << composed;
    crf.label = "Quality";
    EXPECT_EQ(PluginOptionTooltip("camera-options", crf, true).rfind("这是由插件提供的“Quality”参数。", 0), 0u);
    EXPECT_NE(
        PluginOptionTooltip("camera-options", crf, true).find("\n\n参数键：crf\n默认值：23\n范围：0 到 51\n步长：1"),
        std::string::npos);
    EXPECT_EQ(PluginOptionTooltip("exporter-options", crf, true).rfind("H.264 类编码器的恒定质量系数", 0), 0u);
}

TEST(PluginOptionTooltip, DetailLines) {
    struct Case {
        PluginOptionSpec spec;
        std::string tail;  // the text after the description
    };
    PluginOptionSpec choices = Spec("speed", 4, "\"fast\"", 1 | 2);
    choices.values_json = R"([{"value":"fast","label":""},{"value":"slow","label":"Slow"},7,{"label":""}])";
    PluginOptionSpec notArray = Spec("mode", 4, "\"a\"");
    notArray.values_json = R"({"value":"a"})";
    const Case cases[] = {
        {Spec("encoder", 3, "\"libx264\""), "\n\nKey: encoder\nDefault: libx264"},
        {Spec("empty", 5, "\"\""), "\n\nKey: empty\nDefault: "},
        {Spec("on", 0, "true"), "\n\nKey: on\nDefault: true"},
        {choices, "\n\nKey: speed\nDefault: fast\nChoices: fast, Slow\nType: advanced option\nState: read-only"},
        {notArray, "\n\nKey: mode\nDefault: a"},
    };
    for (const Case& c : cases) {
        const std::string text = PluginOptionTooltip("camera-options", c.spec, false);
        const size_t at = text.find("\n\nKey: ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at), c.tail) << c.spec.key;
    }
    EXPECT_EQ(EnumChoicesText(choices), "fast, Slow");
    const std::string zh = PluginOptionTooltip("x", choices, true);
    EXPECT_NE(zh.find("\n可选值：fast, Slow\n类型：高级参数\n状态：只读"), std::string::npos) << zh;
}

TEST(PluginOptionTooltip, NumbersAreTrimmed) {
    const std::pair<double, const char*> cases[] = {
        {0.5, "0.5"},        {18, "18"},       {100, "100"}, {-2.25, "-2.25"},
        {1e-7, "0"},         {-1e-7, "-0"},    {0, "0"},     {std::numeric_limits<double>::infinity(), "?"},
        {std::nan(""), "?"}, {1e300, nullptr},
    };
    for (const auto& [value, text] : cases) {
        const std::string formatted = FormatOptionNumber(value);
        if (text)
            EXPECT_EQ(formatted, text) << value;
        else
            EXPECT_EQ(formatted.find('.'), std::string::npos) << "huge values keep all their digits";
    }
}

TEST(ParseCameraControl, ReadsWithDefaultsAndRejectsWrongKinds) {
    using Json = nlohmann::json;
    CameraControlInfo bare = ParseCameraControl(Json::parse(R"({"gain":{"supported":true}})"), "gain");
    EXPECT_TRUE(bare.present);
    EXPECT_TRUE(bare.supported);
    EXPECT_EQ(bare.min, 0);
    EXPECT_EQ(bare.max, 0);
    EXPECT_EQ(bare.step, 1);
    EXPECT_EQ(bare.defaultValue, 0);
    EXPECT_TRUE(bare.manualSupported);
    EXPECT_FALSE(bare.autoSupported);

    CameraControlInfo full = ParseCameraControl(
        Json::parse(R"({"exposure":{"supported":true,"min":2,"max":9.5,"step":0,"auto_supported":true,"unit":"ms"}})"),
        "exposure");
    EXPECT_EQ(full.step, 1) << "a step of 0 becomes 1";
    EXPECT_EQ(full.defaultValue, 2) << "the default falls back to the minimum";
    EXPECT_EQ(full.max, 9.5);
    EXPECT_TRUE(full.autoSupported);

    for (const char* absent : {R"({"gain":{}})", R"([1])", R"({"exposure":5})", R"("text")"}) {
        CameraControlInfo info = ParseCameraControl(Json::parse(absent), "exposure");
        EXPECT_FALSE(info.present) << absent;
        EXPECT_FALSE(info.supported) << absent;
        EXPECT_TRUE(info.manualSupported) << absent;
    }
    for (const char* wrong : {R"({"gain":{"min":"low"}})", R"({"gain":{"supported":1}})", R"({"gain":{"max":null}})"})
        EXPECT_THROW(ParseCameraControl(Json::parse(wrong), "gain"), Json::type_error) << wrong;
}

TEST(TextBuffer, CutsAtACharacterBoundary) {
    struct Case {
        std::string text;
        size_t size;
        std::string kept;
    };
    const Case cases[] = {
        {"abc", 8, "abc"},
        {"abcd", 4, "abc"},
        {"ab\xC3\xA9", 4, "ab"},                          // é would be split
        {"ab\xC3\xA9", 5, "ab\xC3\xA9"},                  // fits exactly
        {"\xE6\xB5\x81\xE6\x98\x9F", 6, "\xE6\xB5\x81"},  // 流星: the second character does not fit
        {"\xF0\x9F\x8C\xA0x", 4, ""},
        {"", 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> buffer(c.size, 'Z');
        CopyToTextBuffer(buffer.data(), buffer.size(), c.text);
        EXPECT_EQ(std::string(buffer.data()), c.kept) << c.text << " in " << c.size;
    }
}

TEST(StreamPassword, KeptOnlyForTheMarker) {
    const std::string stored = "rtsp://u:secret@127.0.0.1/s";
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://u:***@127.0.0.1/s", "rtsp://u:secret@127.0.0.1/s"},
        {"rtsp://u:***@10.0.0.2:554/other", "rtsp://u:secret@10.0.0.2:554/other"},
        {"rtsp://u:new@127.0.0.1/s", "rtsp://u:new@127.0.0.1/s"},
        {"rtsp://u:****@127.0.0.1/s", "rtsp://u:****@127.0.0.1/s"},
        {"rtsp://127.0.0.1/s", "rtsp://127.0.0.1/s"},
        {"/dev/video0", "/dev/video0"},
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(KeepStoredPassword(typed, stored), kept) << typed;
    EXPECT_EQ(KeepStoredPassword("rtsp://u:***@h/s", "rtsp://h/s"), "rtsp://u:***@h/s") << "nothing stored to keep";
}

class EditStateTest : public ::testing::Test {
protected:
    void SetUp() override { BaseFolder = dir / "vt"; }
    void TearDown() override {
        CameraOutputs().EraseLive(41);
        BaseFolder.clear();
        CameraEditorReset = false;
    }
    TempDir dir;
};

TEST_F(EditStateTest, BuffersAreCutAndTheDeviceRedacted) {
    CameraEditState state;
    state.edited.name = std::string(1500, 'n');
    state.edited.device = "rtsp://u:secret@127.0.0.1/s";
    state.edited.mask = "/m.png";
    FillCameraEditBuffers(state);
    EXPECT_EQ(std::string(state.nameText), std::string(1023, 'n'));
    EXPECT_EQ(std::string(state.deviceText), "rtsp://u:***@127.0.0.1/s");
    EXPECT_EQ(std::string(state.maskText), "/m.png");
    state.edited.device = std::string(3000, 'd');
    FillCameraEditBuffers(state);
    EXPECT_EQ(std::string(state.deviceText), std::string(2047, 'd'));
}

TEST_F(EditStateTest, PreparationsSetThePathAndTheReset) {
    CameraOutputs().SetLive(41, CameraOutputInfo{"", "roof", "/cfg/roof-registered.config"});
    CameraEditState state;
    state.statusText = "config loaded";
    state.streamText = "ok";
    state.writeText = "ok";
    state.statusOk = false;
    CameraConfig registered;
    registered.id = 41;
    registered.name = "roof";
    PrepareCameraEdit(state, registered);
    EXPECT_EQ(state.configPath, "/cfg/roof-registered.config");
    EXPECT_TRUE(CameraEditorReset.exchange(false));
    EXPECT_TRUE(state.statusText.empty() && state.streamText.empty() && state.writeText.empty());
    EXPECT_FALSE(state.statusOk) << "the flags stay";

    CameraConfig other;
    other.id = 42;
    other.name = "garden";
    PrepareCameraEdit(state, other);
    EXPECT_EQ(state.configPath, CameraConfigFilePath("garden"));
    EXPECT_EQ(std::string(state.nameText), "garden");

    PrepareCameraAdd(state);
    EXPECT_TRUE(state.configPath.empty()) << "the add names the file after the final name";
    EXPECT_EQ(state.edited.id, -1);
    EXPECT_EQ(state.nameText[0], '\0');
    EXPECT_TRUE(CameraEditorReset.exchange(false));
}

TEST(ResolveVideoExporterEntry, AutomaticChoiceOrder) {
    auto registry = [](std::initializer_list<const char*> types) {
        VideoExporterRegistry r;
        for (const char* t : types) r[t].type = t;
        return r;
    };
    struct Case {
        VideoExporterRegistry registry;
        std::string type;
        const char* resolved;  // null: none
    };
    const Case cases[] = {
        {registry({"LIBAV", "OPENCV"}), "", "OPENCV"},
        {registry({"LIBAV", "AAA"}), "", "LIBAV"},
        {registry({"ZED", "MP4"}), "", "MP4"},
        {registry({}), "", nullptr},
        {registry({"LIBAV", "OPENCV"}), "LIBAV", "LIBAV"},
        {registry({"LIBAV"}), "GHOST", nullptr},
    };
    for (const Case& c : cases) {
        const VideoExporterPluginEntry* e = ResolveVideoExporterEntry(&c.registry, c.type);
        if (c.resolved) {
            ASSERT_NE(e, nullptr) << c.type;
            EXPECT_EQ(e->type, c.resolved);
        } else {
            EXPECT_EQ(e, nullptr) << c.type;
        }
    }
    EXPECT_EQ(ResolveVideoExporterEntry(nullptr, ""), nullptr);
}

}  // namespace
