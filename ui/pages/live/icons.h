#pragma once
// Icon labels of the camera pages: the icon's code point in UTF-8, a blank
// and the translated text.
#include <string>

inline constexpr const char* kIconAdd = "\uF055";  // U+F055 plus in a circle
inline constexpr const char* kIconPause = "\uF04C";
inline constexpr const char* kIconPlay = "\uF04B";
inline constexpr const char* kIconGear = "\uF013";
inline constexpr const char* kIconBin = "\uF014";     // waste bin
inline constexpr const char* kIconFolder = "\uF07C";  // open folder

std::string IconLabel(const char* icon, const char* text_key);
