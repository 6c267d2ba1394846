/*
 * Draws the page title and nothing else; the state is ignored.
 */
#include "ui/pages/history_page.h"

#include "ui/pages/page.h"

void DrawHistoryPage(HistoryPageState&) {
    DrawPageTitle("History");
}
