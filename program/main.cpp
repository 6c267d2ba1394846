/*
 * Enters the program through WinMain on Windows, main elsewhere.
 */
#include "program/run_application.h"

#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return RunApplication();
}
#else
int main() {
    return RunApplication();
}
#endif
