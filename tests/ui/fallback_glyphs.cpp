/*
 * Two ways to notice characters a font cannot show. One looks at finished draw data and counts
 * vertices by where their texture coordinates fall; the other decodes a string and asks the font
 * directly, so it needs no frame.
 */
#include "tests/ui/fallback_glyphs.h"

#include <imgui_internal.h>

#include <string>

int FallbackGlyphVertices(const ImDrawData* data, const ImFont* font) {
    const ImFontGlyph* fallback = font->FallbackGlyph;
    if (!fallback || !data) return 0;
    // Glyphs are packed with at least one texel between them, so only the
    // fallback's own quads fall inside its rectangle.
    constexpr float kEps = 1e-6f;
    // Counts vertices, not characters: a glyph quad has four, so callers divide by four.
    int hits = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawVert& v : list->VtxBuffer) {
            if (v.uv.x >= fallback->U0 - kEps && v.uv.x <= fallback->U1 + kEps && v.uv.y >= fallback->V0 - kEps &&
                v.uv.y <= fallback->V1 + kEps)
                ++hits;
        }
    }
    return hits;
}

std::vector<unsigned> MissingGlyphs(const ImFont* font, const char* text) {
    std::vector<unsigned> missing;
    const char* end = text + std::char_traits<char>::length(text);
    while (text < end) {
        unsigned c = 0;
        const int bytes = ImTextCharFromUtf8(&c, text, end);
        // Without this stop, a decoder that consumed nothing would keep the loop on the same byte.
        if (bytes <= 0) break;
        text += bytes;
        if (c == '\n' || c == '\r') continue;
        // A code point that occurs twice in the text is listed twice.
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c))) missing.push_back(c);
    }
    return missing;
}
