#pragma once
// Recently saved meteors shown by the Latest page.
#include <mutex>

#include "events/meteor_save_context.h"

extern std::mutex UiDataMutex;  // guards LatestMeteors and other data the UI shows
extern LatestMeteorList LatestMeteors;
