/*
 * Draws only the translated titles; state and request flags are ignored.
 */
#include "ui/pages/live_page.h"

#include "ui/pages/page.h"

void DrawCameraList(LivePageState&, bool*, bool*, bool*) {
    DrawPageTitle("CAMERAS");
}

void DrawLivePage(LivePageState&, bool, bool, bool) {
    DrawPageTitle("Live");
}
