/*
 * Runs ChooseUiLanguage over a table of system language ids and environments, expecting 1 where a
 * Chinese setting is recognised and 0 elsewhere. The environment reaches it through a lookup
 * callback, so the real process environment plays no part in these rows.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ui/ui_language.h"

namespace {

struct LanguageCase {
    const char* name;
    // The low 10 bits hold the primary language: 0x0C04 & 0x3FF is 4, Chinese, while 0x1009 &
    // 0x3FF is 9, English.
    uint16_t system_language;
    std::map<std::string, std::string> env;
    int32_t expected;
};

TEST(UiLanguageChoice, FromSystemLanguageAndEnvironment) {
    const LanguageCase cases[] = {
        {"nothing set", 0, {}, 0},
        {"LANG zh_CN.UTF-8", 0, {{"LANG", "zh_CN.UTF-8"}}, 1},
        {"LANG zh-TW", 0, {{"LANG", "zh-TW"}}, 1},
        {"LANG zh without separator", 0, {{"LANG", "zh"}}, 0},
        {"LANG en_US", 0, {{"LANG", "en_US.UTF-8"}}, 0},
        {"LC_ALL English does not stop the search", 0, {{"LC_ALL", "en_US.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, 1},
        {"LC_MESSAGES Chinese", 0, {{"LC_MESSAGES", "zh_SG"}, {"LANG", "en_GB"}}, 1},
        {"empty LC_ALL", 0, {{"LC_ALL", ""}}, 0},
        {"Chinese system language (zh-CN 0x0804)", 0x0804, {{"LANG", "en_US.UTF-8"}}, 1},
        {"Chinese system language (zh-TW 0x0404)", 0x0404, {}, 1},
        {"English system language (0x0409)", 0x0409, {}, 0},
        {"Only the low 10 bits count (0x0C04 zh-HK)", 0x0C04, {}, 1},
        {"Primary 4 in the high bits only (0x1009)", 0x1009, {}, 0},
    };
    for (const auto& c : cases) {
        // Gives null for a name missing from the map, as getenv does, so unset stays distinct from
        // set but empty.
        const auto lookup = [&](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(ChooseUiLanguage(c.system_language, lookup), c.expected) << c.name;
    }
}

}  // namespace
