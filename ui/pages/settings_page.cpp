/*
 * Draws the page title "Settings" and leaves the state untouched.
 */
#include "ui/pages/settings_page.h"

#include "ui/pages/page.h"

void DrawSettingsPanel(SettingsPageState&) {
    DrawPageTitle("Settings");
}
