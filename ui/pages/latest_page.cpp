/*
 * Draws the page title and nothing else; the state is ignored.
 */
#include "ui/pages/latest_page.h"

#include "ui/pages/page.h"

void DrawLatestPage(LatestPageState&) {
    DrawPageTitle("Latest");
}
