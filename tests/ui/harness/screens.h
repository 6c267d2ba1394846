#pragma once
// The screens every control must be reachable on: the two common display
// sizes, both interface languages, the font scale 1.0 and 1.5.
#include <imgui.h>

#include <array>
#include <string>

struct Screen {
    ImVec2 size;
    int language;  // 0 English, 1 Chinese
    float scale;
};

inline const std::array<Screen, 8> kStationScreens{{
    {ImVec2(1280, 720), 0, 1.0f},
    {ImVec2(1280, 720), 1, 1.0f},
    {ImVec2(1280, 720), 0, 1.5f},
    {ImVec2(1280, 720), 1, 1.5f},
    {ImVec2(1920, 1080), 0, 1.0f},
    {ImVec2(1920, 1080), 1, 1.0f},
    {ImVec2(1920, 1080), 0, 1.5f},
    {ImVec2(1920, 1080), 1, 1.5f},
}};

// "1280x720_en_x1_5": a test name part.
inline std::string ScreenName(const Screen& s) {
    return std::to_string(static_cast<int>(s.size.x)) + "x" + std::to_string(static_cast<int>(s.size.y)) +
           (s.language ? "_zh" : "_en") + (s.scale > 1.0f ? "_x1_5" : "_x1_0");
}
