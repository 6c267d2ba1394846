#pragma once
// The bar across the top of the main window: status dot, title, version, one
// button per page, About, the detecting-camera count and the clock.
#include <array>
#include <cstddef>
#include <ctime>

#include "ui/pages/page.h"

struct NavigationEntry {
    const char* icon = "";    // one glyph of the icon font, UTF-8
    const char* label = "";   // already translated
    Page page = Page::kLive;  // unused for About
    bool about = false;
};

struct NavigationList {
    std::array<NavigationEntry, 8> entries{};
    size_t count = 0;
};

// The buttons in bar order; Calibration only when its page is enabled.
NavigationList BuildNavigationList(bool calibration_enabled);

// "%H:%M:%S" of the local time, or "--:--:--" when it cannot be computed.
void FormatClock(std::time_t now, char (&text)[32]);

// Draws the bar. A page button click stores its page in `*page`; About sets
// `*about_request`.
void DrawNavigationBar(Page* page, bool* about_request);

inline constexpr const char* kProgramVersion = "2.5.3";
