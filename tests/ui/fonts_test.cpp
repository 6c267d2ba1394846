/*
 * Checks the atlas that BuildFonts leaves in the current ImGui context. Each test gets a fresh
 * context from the fixture, builds the fonts, then looks glyphs up without the fallback, so a
 * missing character shows as null instead of passing as the replacement glyph. No window or
 * renderer is involved.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/ui/fallback_glyphs.h"
#include "ui/fonts.h"
#include "ui/translation.h"

namespace {

class FontsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ImGui::CreateContext();
        // With no file name ImGui neither loads nor saves its settings, so a test cannot depend on
        // an earlier run.
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override { ImGui::DestroyContext(); }
    // Valid only after BuildFonts: a new context's font list is empty.
    static ImFont* MainFont() { return ImGui::GetIO().Fonts->Fonts[0]; }
};

std::string Hex(const std::vector<unsigned>& code_points) {
    std::string out;
    // Room for eight hex digits: "U+", the digits, a space and the terminator take 12 bytes.
    char buf[16];
    for (unsigned c : code_points) {
        std::snprintf(buf, sizeof(buf), "U+%04X ", c);
        out += buf;
    }
    return out;
}

TEST_F(FontsTest, AtlasHoldsEveryCharacterOfBothTables) {
    BuildFonts(1.0f);
    ASSERT_TRUE(ImGui::GetIO().Fonts->IsBuilt());
    const ImFont* font = MainFont();
    for (size_t i = 0; i < TranslationTableSize; ++i) {
        EXPECT_TRUE(MissingGlyphs(font, TranslationTable[i].english).empty())
            << TranslationTable[i].english << ": " << Hex(MissingGlyphs(font, TranslationTable[i].english));
        EXPECT_TRUE(MissingGlyphs(font, TranslationTable[i].chinese).empty())
            << TranslationTable[i].chinese << ": " << Hex(MissingGlyphs(font, TranslationTable[i].chinese));
    }
    // Characters pages draw outside the tables: the canvas delete item, Greek
    // letters, arrows and units.
    for (const char* extra : {"删除星点", "渲阈矢轴滞浏廓拷°²³√", "αβγδλμσωΔΣ", "←↑→↓", "±×÷≤≥"})
        EXPECT_TRUE(MissingGlyphs(font, extra).empty()) << extra << ": " << Hex(MissingGlyphs(font, extra));
}

TEST_F(FontsTest, EveryIconCodePointResolves) {
    BuildFonts(1.0f);
    const ImFont* font = MainFont();
    for (ImWchar icon : kIconCodePoints) EXPECT_NE(font->FindGlyphNoFallback(icon), nullptr) << Hex({icon});
    // Outside the icon range nothing is mapped into the private use area.
    EXPECT_EQ(font->FindGlyphNoFallback(0xF003), nullptr);
}

TEST_F(FontsTest, FallbackGlyphIsTheReplacementCharacter) {
    // The screenshot test recognises fallback text by this glyph; a '?' there
    // would confuse it with real question marks.
    BuildFonts(1.0f);
    EXPECT_EQ(MainFont()->FallbackChar, 0xFFFD);
    ASSERT_NE(MainFont()->FallbackGlyph, nullptr);
    // The lookup gives null for an absent character, so together with the check above this proves
    // U+FFFD itself is in the atlas.
    EXPECT_EQ(MainFont()->FallbackGlyph, MainFont()->FindGlyphNoFallback(0xFFFD));
    EXPECT_NE(MainFont()->FallbackGlyph, MainFont()->FindGlyphNoFallback('?'));
}

// At 16 pixels for scale 1, 1.25 gives 20. A scale of 0.5 would give 8 but is held at 12, and -1
// is expected to behave like 1.
TEST_F(FontsTest, SizeFollowsTheClampedScale) {
    const struct {
        float scale;
        float pixels;
    } cases[] = {{1.0f, 16.0f}, {1.25f, 20.0f}, {0.5f, 12.0f}, {-1.0f, 16.0f}};
    for (const auto& c : cases) {
        BuildFonts(c.scale);
        EXPECT_FLOAT_EQ(MainFont()->FontSize, c.pixels) << c.scale;
        // The loop rebuilds in one context, so a build that added to the old fonts would fail here
        // from the second case on.
        EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << "icons are merged into the main font";
    }
}

}  // namespace
