#pragma once
// The interface font: the CJK font with the icon font merged into it.
#include <imgui.h>

// Clears the atlas and adds the main font at 16 x scale pixels with the icon
// font merged at 18 x scale (scale clamped as the display scale is). The
// atlas is built here so that icon code points the icon font lacks can point
// at its nearest glyph; a texture the renderer had uploaded is made again.
void BuildFonts(float scale);

// Glyph ranges of the main font: the common simplified Chinese set, the extra
// blocks the interface uses and every character of both text tables. Built
// once; valid for the life of the process, as the atlas requires.
const ImWchar* MainFontGlyphRanges();

// The code points of the icon font the interface may use, in order.
inline constexpr ImWchar kIconFirst = 0xF004;
inline constexpr ImWchar kIconLast = 0xF329;
inline constexpr ImWchar kIconCodePoints[] = {
    0xF004, 0xF005, 0xF006, 0xF009, 0xF00A, 0xF00B, 0xF00C, 0xF00D, 0xF00E, 0xF010, 0xF012, 0xF013, 0xF014,
    0xF015, 0xF017, 0xF01D, 0xF030, 0xF03D, 0xF03E, 0xF044, 0xF045, 0xF046, 0xF047, 0xF04B, 0xF04C, 0xF04D,
    0xF055, 0xF056, 0xF057, 0xF058, 0xF059, 0xF060, 0xF061, 0xF062, 0xF064, 0xF06A, 0xF07B, 0xF07C, 0xF080,
    0xF085, 0xF08B, 0xF0AD, 0xF0C7, 0xF185, 0xF186, 0xF1DA, 0xF200, 0xF328, 0xF329};
