#pragma once
// The one window of the interface: navigation bar, the current page (with the
// camera sidebar on the Live page) and the About popup.

#include "ui/pages/page.h"

struct PageStates;

// The page shown. Written only by the navigation bar and by `DrawMainWindow`,
// which leaves Calibration for Live when the page is disabled.
extern Page CurrentPage;
// What each page keeps between frames.
extern PageStates PageState;

// Draws the main window; called by the frame loop once per frame.
void DrawMainWindow();

// Texts of the About popup (translation keys).
inline constexpr const char* kAboutAuthorKey = "By: Vantor Project Team";
inline constexpr const char* kAboutThanksKey =
    "Thanks:\n\tAmateur meteor observers everywhere\n\tThe open-source community";

// Stops the pages' background work and waits for it: the file detection (its
// queued meteors are saved by the worker's final drain) and every list's
// classifier run, which ends after its current meteor.
void StopPageTasks();
