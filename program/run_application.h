#pragma once
// The program from process preparation to exit.

// Returns 0 after a normal end and -1 when start-up failed, no window could be
// made or an exception reached the top. Never lets an exception escape.
int RunApplication();

// Smoke mode: VT_GUI_SMOKE_EXIT is exactly "1".
bool SmokeExitRequested();

// A function the frame loop calls once per frame on the main thread. Only
// test builds of the program set one; the shipped vtgui never does.
void SetFrameTestHook(void (*hook)());
