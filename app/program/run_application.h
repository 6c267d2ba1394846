#pragma once
// The program from process preparation to exit.

// Returns 0 after a normal end and -1 when start-up failed, no window could be
// made or an exception reached the top. Never lets an exception escape.
int RunApplication();

// Smoke mode: VT_GUI_SMOKE_EXIT is exactly "1".
bool SmokeExitRequested();
