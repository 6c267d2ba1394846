#pragma once
// Texts read back from draw data: each glyph quad of the font is mapped back
// to its code point through the atlas, and glyphs that follow each other on
// one baseline are joined into runs (gaps of a few spaces become spaces).
#include <imgui.h>
#include <imgui_internal.h>

#include <string>
#include <vector>

struct TextRun {
    std::u32string text;
    std::vector<ImRect> boxes;  // one per character; spaces get the gap they fill
    std::vector<ImRect> clips;  // the clip rectangle each character was drawn under
    ImU32 colour = 0;
    int list = 0;  // index of the draw list, in drawing order

    std::string Utf8() const;
    ImRect Bounds(size_t first, size_t count) const;
    // Every character of the range lies wholly inside its clip rectangle.
    bool Unclipped(size_t first, size_t count) const;
};

std::vector<TextRun> ReadDrawnText(const ImDrawData* data, const ImFont* font);

std::u32string Utf32(const std::string& utf8);
