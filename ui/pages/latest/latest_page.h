#pragma once
// The events saved since the program started.
#include <memory>

#include "ui/meteor_list/meteor_list_state.h"

struct LatestPageState {
    std::unique_ptr<MeteorListState> list;  // made on the first draw
    void Reset() { list.reset(); }
};

void DrawLatestPage(LatestPageState& state);
