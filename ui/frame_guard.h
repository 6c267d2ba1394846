#pragma once
// One frame of the loop run so that its failure ends only that frame.
#include <functional>

// Runs `frame`. An exception is logged ("GUI frame failed: ..."), an ImGui
// frame it left open is closed (windows, children and style stacks popped),
// and false is returned; the next frame then starts clean. An unattended
// station must not stop for one bad frame.
bool RunFrameGuarded(const std::function<void()>& frame);
