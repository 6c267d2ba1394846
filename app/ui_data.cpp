/*
 * Defines the single meteor list and mutex shared across threads.
 */
#include "app/ui_data.h"

std::mutex UiDataMutex;
LatestMeteorList LatestMeteors;
