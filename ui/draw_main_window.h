#pragma once
// The one window of the interface: navigation bar, the current page (with the
// camera sidebar on the Live page) and the About popup.

// The page shown: 0 Live, 1 Latest, 2 History, 3 Stats, 4 File Detect,
// 5 Settings, 6 Calibration. Written only by the navigation bar and by
// `DrawMainWindow`'s reset of page 6.
extern int CurrentPage;

// Draws the main window; called by the frame loop once per frame.
void DrawMainWindow();

// Texts of the About popup (translation keys).
inline constexpr const char* kAboutAuthorKey = "By: Vantor Project Team";
inline constexpr const char* kAboutThanksKey =
    "Thanks:\n\tAmateur meteor observers everywhere\n\tThe open-source community";
