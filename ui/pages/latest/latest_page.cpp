/*
 * Creates the list state on the first draw, then draws LatestMeteors with it.
 */
#include "ui/pages/latest/latest_page.h"

#include "app/ui_data.h"
#include "ui/meteor_list/meteor_list_view.h"

void DrawLatestPage(LatestPageState& state) {
    if (!state.list) state.list = std::make_unique<MeteorListState>();
    DrawMeteorList(*state.list, LatestMeteors, kLatestList);
}
