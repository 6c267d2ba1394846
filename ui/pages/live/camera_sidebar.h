#pragma once
// The camera list beside the Live page: header with the Add button, one row
// per runtime camera with today's meteor count, and a context menu per row.
#include "ui/pages/live/today_counts.h"

// Selects cameras, flips their detection flag and sets a request to true when
// the operator asks to add, edit or delete; the Live page acts on them.
void DrawCameraSidebar(TodayCounts& today, bool* add_request, bool* edit_request, bool* delete_request);
