#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {

class LanguageScope {
public:
    explicit LanguageScope(int32_t language) : saved_(UiLanguage) { UiLanguage = language; }
    ~LanguageScope() { UiLanguage = saved_; }

private:
    int32_t saved_;
};

// The printf conversions of a text, each as written ("%.2f", "%zu", "%%").
std::vector<std::string> Conversions(const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        const size_t start = i++;
        while (i < text.size() && std::strchr("-+ #0123456789.*", text[i])) ++i;
        while (i < text.size() && std::strchr("hlzjtL", text[i])) ++i;
        if (i < text.size()) found.push_back(text.substr(start, i - start + 1));
    }
    return found;
}

size_t LeadingBlanks(const std::string& s) {
    return s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' ');
}
size_t TrailingBlanks(const std::string& s) {
    const size_t last = s.find_last_not_of(' ');
    return last == std::string::npos ? s.size() : s.size() - 1 - last;
}

TEST(TranslationLookup, EnglishReturnsTheSamePointer) {
    LanguageScope english(0);
    const char settings[] = "Settings";  // a copy: equal text, different pointer from any literal in the table
    for (const char* text : {static_cast<const char*>(settings), "Camera Options", "", "timeLimit"})
        EXPECT_EQ(Tr(text), text) << text;
    EXPECT_EQ(Tr(nullptr), nullptr);
}

struct LookupCase {
    const char* text;
    const char* expected;  // null: the text itself comes back
};

TEST(TranslationLookup, ChineseHitsAndMisses) {
    LanguageScope chinese(1);
    const LookupCase cases[] = {
        {"Settings", "设置"},
        {"Cam ", "相机 "},
        {"Cameras", "全部相机"},
        {"Radiants", "Radiants"},
        {"motionChainLimit", "Motion chain limit"},
        {"  Flags: equal=%s asym=%s force_centre=%s", "  标志: 等比=%s 非对称=%s 强制中心=%s"},  // first row
        {"timeLimit", "时间上限"},                                                               // last row
        {" → BSC ", " → BSC "},  // found only when bytes compare unsigned
        {"Az: %.2f deg  El: %.2f deg", "方位角: %.2f°  仰角: %.2f°"},
        {"Associated: %zu  Sporadic: %zu  Unknown: %zu  Skipped: %zu", "已关联: %zu  偶发: %zu  未知: %zu  跳过: %zu"},
        {"Camera Options", nullptr},
        {"cameras", nullptr},
        {"Cam", nullptr},
        {"Settings ", nullptr},
        {" ", nullptr},         // sorts before the first key
        {"\x01", nullptr},      // sorts before the first key
        {"zzz", nullptr},       // sorts after the last key
        {"\xff\xff", nullptr},  // sorts after every key when bytes are unsigned
        {"", nullptr},
    };
    for (const auto& c : cases) {
        // A copy, so that a hit is told from a miss by the pointer that comes back.
        const std::string text = c.text;
        const char* result = Tr(text.c_str());
        if (c.expected == nullptr) {
            EXPECT_EQ(result, text.c_str()) << c.text;
        } else {
            ASSERT_NE(result, text.c_str()) << c.text;
            EXPECT_STREQ(result, c.expected) << c.text;
        }
    }
    EXPECT_EQ(Tr(nullptr), nullptr);
}

TEST(TranslationLookup, EveryKeyFindsItsOwnRow) {
    LanguageScope chinese(1);
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string copy = TranslationTable[i].english;  // by content, not by pointer
        EXPECT_EQ(Tr(copy.c_str()), TranslationTable[i].chinese) << copy;
    }
}

TEST(TranslationTable, RowsStrictlyIncreaseAsUnsignedBytes) {
    ASSERT_EQ(TranslationTableSize, 430u);
    for (size_t i = 1; i < TranslationTableSize; ++i)
        EXPECT_LT(std::strcmp(TranslationTable[i - 1].english, TranslationTable[i].english), 0)
            << TranslationTable[i - 1].english << " / " << TranslationTable[i].english;
}

TEST(TranslationTable, ChineseTextKeepsConversionsAndBlanks) {
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string en = TranslationTable[i].english;
        const std::string zh = TranslationTable[i].chinese;
        ASSERT_FALSE(zh.empty()) << en;
        EXPECT_EQ(Conversions(en), Conversions(zh)) << en << " / " << zh;
        EXPECT_EQ(LeadingBlanks(en), LeadingBlanks(zh)) << en;
        EXPECT_EQ(TrailingBlanks(en), TrailingBlanks(zh)) << en;
        if (en.find(" deg") != std::string::npos) {
            EXPECT_EQ(zh.find(" deg"), std::string::npos) << zh;
            EXPECT_NE(zh.find("°"), std::string::npos) << zh;
        }
    }
}

TEST(TranslationTable, ChineseTextsAreDistinct) {
    // Popup and window identifiers pass through the lookup: two keys sharing a
    // Chinese text would make two widgets one in the Chinese interface.
    std::set<std::string> seen;
    for (size_t i = 0; i < TranslationTableSize; ++i)
        EXPECT_TRUE(seen.insert(TranslationTable[i].chinese).second)
            << TranslationTable[i].english << " -> " << TranslationTable[i].chinese;
}

TEST(TranslationTable, IdentityRowsAreExactlyTheSharedTexts) {
    const std::set<std::string> expected = {" → BSC ",
                                            "--",
                                            "...",
                                            "JSON",
                                            "RA=%.3f Dec=%.3f Scale=%.1f\"/px",
                                            "RMS: %.3f px / %.2f\"",
                                            "Radiants",
                                            "ScaleX: %.3f \"/px",
                                            "ScaleY: %.3f \"/px",
                                            "Vantor",
                                            "X",
                                            "Y",
                                            "YOLO",
                                            "dx",
                                            "dy",
                                            "Δ"};
    std::set<std::string> identical;
    for (size_t i = 0; i < TranslationTableSize; ++i)
        if (std::strcmp(TranslationTable[i].english, TranslationTable[i].chinese) == 0)
            identical.insert(TranslationTable[i].english);
    EXPECT_EQ(identical, expected);
}

TEST(TranslationTable, AboutCreditsCarryTheirPrefixes) {
    int author = 0;
    int thanks = 0;
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        const std::string en = TranslationTable[i].english;
        const std::string zh = TranslationTable[i].chinese;
        if (en.rfind("By: ", 0) == 0) {
            ++author;
            EXPECT_EQ(zh, "作者: " + en.substr(4));
        }
        if (en.rfind("Thanks:", 0) == 0) {
            ++thanks;
            EXPECT_EQ(zh.rfind("鸣谢:", 0), 0u) << zh;
            // Two lines, each a tab and a name, in both columns.
            for (const std::string& text : {en, zh}) {
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
                EXPECT_EQ(std::count(text.begin(), text.end(), '\t'), 2) << text;
                EXPECT_NE(text.find("\n\t"), std::string::npos) << text;
            }
        }
    }
    EXPECT_EQ(author, 1);
    EXPECT_EQ(thanks, 1);
}

}  // namespace
