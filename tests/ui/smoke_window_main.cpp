// Stands in for the program's start-up in the smoke test: window, frame loop
// in smoke mode, shut-down; exit code 0 when all of it worked.
#include <cstdlib>
#include <cstring>

#include "ui/main_window.h"

int main() {
    GLFWwindow* window = CreateMainWindow();
    if (!window) return -1;
    const char* smoke = std::getenv("VT_GUI_SMOKE_EXIT");
    RunFrameLoop(window, smoke && std::strcmp(smoke, "1") == 0, nullptr);
    DestroyMainWindow(window);
    return 0;
}
