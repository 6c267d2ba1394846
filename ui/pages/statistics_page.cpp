/*
 * Draws the page's title and leaves the state untouched.
 */
#include "ui/pages/statistics_page.h"

#include "ui/pages/page.h"

void DrawStatisticsPage(StatisticsPageState&) {
    DrawPageTitle("Stats");
}
