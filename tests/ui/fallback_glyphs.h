#pragma once
// Finds text drawn with the font's fallback glyph: the glyph shown for a
// character the atlas lacks.
#include <imgui.h>

#include <string>
#include <vector>

// Vertices of `data` whose texture coordinates lie inside the fallback glyph.
int FallbackGlyphVertices(const ImDrawData* data, const ImFont* font);

// Code points of the UTF-8 `text` that `font` has no glyph for (line breaks,
// which the renderer handles itself, are not glyphs).
std::vector<unsigned> MissingGlyphs(const ImFont* font, const char* text);
