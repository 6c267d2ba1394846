/*
 * Defines one global mutex and one global, initially empty meteor list.
 */
#include "events/latest_meteors.h"

std::mutex UiDataMutex;
LatestMeteorList LatestMeteors;
