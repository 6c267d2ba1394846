#pragma once
// The report's built-in 5 x 7 font and the figures it prints.
#include <array>
#include <cstdint>
#include <string>

#include "report/report_canvas.h"

// Seven rows from the top; bit 4 is the leftmost column. Blank for characters
// without a glyph.
std::array<std::uint8_t, 7> GlyphRows(char c);

// Lower case draws as upper case; a space advances 4, every other byte 6; the
// text ends once the pen reaches the right edge.
void DrawGlyphText(ReportCanvas& canvas, int x, int y, const std::string& text, ReportColor c);

// Label, then the value with exactly `decimals` decimals ('.' point, no grouping).
std::string FormatFixed(const std::string& label, double value, int decimals);
