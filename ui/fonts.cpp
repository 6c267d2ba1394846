/*
 * Fills ImGui's shared font atlas for one display scale and closes the gaps its fonts leave.
 * BuildFonts clears the atlas, adds the text font, merges the icons into it and reserves a
 * rectangle for the replacement glyph before baking. Glyph lookups and the rectangle's position
 * exist only after the bake, so drawing the hollow box and remapping absent icons follow it. The
 * renewed upload comes last, so that it carries the finished pixels.
 */
#include "ui/fonts.h"

#include <spdlog/spdlog.h>

#include <filesystem>

#include "ui/imgui_compat.h"
#include "ui/translation.h"
#include "ui/ui_scale.h"

namespace {

constexpr const char* kMainFontPath = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";
constexpr const char* kIconFontPath = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";
constexpr float kMainFontPixels = 16.0f;
constexpr float kIconFontPixels = 18.0f;

// Characters the interface draws outside the common ideograph set.
constexpr const char* kExtraCharacters = "渲阈矢轴滞浏廓拷°²³√";
constexpr ImWchar kExtraBlocks[] = {
    0x0370, 0x03FF,  // Greek
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators
    0,
};
constexpr ImWchar kIconRange[] = {kIconFirst, kIconLast, 0};

// The range test comes before the cast, so a search that runs past either end cannot wrap or pick
// up an ordinary letter. The lookup without fallback is needed because the plain one answers with
// a substitute for an absent glyph.
bool HasGlyph(const ImFont* font, int code_point) {
    return code_point >= kIconFirst && code_point <= kIconLast &&
           font->FindGlyphNoFallback(static_cast<ImWchar>(code_point)) != nullptr;
}

// Points each icon code point the icon font lacks at its nearest present glyph.
void RemapMissingIcons(ImFont* font) {
    for (ImWchar wanted : kIconCodePoints) {
        if (font->FindGlyphNoFallback(wanted)) continue;
        // Searches outwards and tries the lower neighbour first: with 0xF00D absent and both
        // 0xF00C and 0xF00E present, 0xF00C wins. The bound covers the whole icon range, so
        // without any icon glyph the loop ends and nothing is remapped.
        for (int distance = 1; distance <= kIconLast - kIconFirst; ++distance) {
            int found = 0;
            if (HasGlyph(font, wanted - distance)) {
                found = wanted - distance;
            } else if (HasGlyph(font, wanted + distance)) {
                found = wanted + distance;
            }
            if (found) {
                font->AddRemapChar(wanted, static_cast<ImWchar>(found));
                break;
            }
        }
    }
}

// The replacement character the renderer falls back to for a character the
// atlas lacks: a hollow box. The CJK font has none, and the library would
// otherwise show '?', which reads like real text.
constexpr ImWchar kReplacementCharacter = 0xFFFD;

int AddReplacementGlyph(ImFontAtlas* atlas, ImFont* font, float pixels) {
    // Adding 0.5 before the cast rounds to whole pixels: at 16 pixels the box is 8 wide and 11
    // high, starts 3.2 down and advances the text by 10.
    const int width = static_cast<int>(pixels * 0.5f + 0.5f);
    const int height = static_cast<int>(pixels * 0.7f + 0.5f);
    return atlas->AddCustomRectFontGlyph(font, kReplacementCharacter, width, height, width + 2.0f,
                                         ImVec2(1.0f, pixels * 0.2f));
}

void DrawReplacementGlyph(ImFontAtlas* atlas, int rect_index) {
    unsigned char* pixels = nullptr;
    int atlas_width = 0;
    int atlas_height = 0;
    // The box goes into the one-byte-per-pixel copy. ImGui derives the RGBA copy from it on first
    // request, so this must run before the texture is uploaded.
    atlas->GetTexDataAsAlpha8(&pixels, &atlas_width, &atlas_height);
    const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(rect_index);
    if (!pixels || !rect || !rect->IsPacked()) return;
    for (int y = 0; y < rect->Height; ++y) {
        for (int x = 0; x < rect->Width; ++x) {
            const bool edge = x == 0 || y == 0 || x == rect->Width - 1 || y == rect->Height - 1;
            pixels[(rect->Y + y) * atlas_width + rect->X + x] = edge ? 0xFF : 0x00;
        }
    }
}

}  // namespace

const ImWchar* MainFontGlyphRanges() {
    static const ImVector<ImWchar> ranges = [] {
        ImFontGlyphRangesBuilder builder;
        // This atlas is only asked for its built-in range table; no font is loaded into it.
        ImFontAtlas common_source;
        builder.AddRanges(common_source.GetGlyphRangesChineseSimplifiedCommon());
        builder.AddRanges(kExtraBlocks);
        builder.AddText(kExtraCharacters);
        for (size_t i = 0; i < TranslationTableSize; ++i) {
            builder.AddText(TranslationTable[i].english);
            builder.AddText(TranslationTable[i].chinese);
        }
        ImVector<ImWchar> built;
        builder.BuildRanges(&built);
        return built;
    }();
    return ranges.Data;
}

void BuildFonts(float scale) {
    const float s = ClampUiScale(scale);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    // Clearing drops the texture id; whether the renderer had uploaded the
    // atlas must be known before.
    const bool uploaded = atlas->TexID != ImTextureID{};
    atlas->Clear();

    // With an error code, a path that cannot be examined counts as absent instead of throwing.
    std::error_code ec;
    ImFont* font = nullptr;
    if (std::filesystem::exists(kMainFontPath, ec)) {
        ImFontConfig main;
        // A .ttc file holds several faces; index 0 takes the first.
        main.FontNo = 0;
        main.OversampleH = 2;
        main.OversampleV = 2;
        font = atlas->AddFontFromFileTTF(kMainFontPath, kMainFontPixels * s, &main, MainFontGlyphRanges());
    }
    // Covers an absent file as well as a load that returned no font. The steps below need a font
    // to merge into and to remap.
    if (!font) {
        spdlog::warn("BuildFonts: main font unavailable, path={}", kMainFontPath);
        ImFontConfig fallback;
        fallback.SizePixels = kMainFontPixels * s;
        font = atlas->AddFontDefault(&fallback);
    }

    if (std::filesystem::exists(kIconFontPath, ec)) {
        ImFontConfig icons;
        // Merging adds the glyphs to the font added last, so the main or default font must already
        // be in the atlas.
        icons.MergeMode = true;
        icons.PixelSnapH = true;
        icons.GlyphMinAdvanceX = kIconFontPixels * s;
        atlas->AddFontFromFileTTF(kIconFontPath, kIconFontPixels * s, &icons, kIconRange);
    } else {
        spdlog::warn("BuildFonts: icon font unavailable, path={}", kIconFontPath);
    }

    const int replacement = AddReplacementGlyph(atlas, font, kMainFontPixels * s);
    atlas->Build();
    DrawReplacementGlyph(atlas, replacement);
    RemapMissingIcons(font);
    if (uploaded) imgui_compat::ReuploadFontAtlas();
}
