// vtgui with the page-task hook installed, for the tests that close the
// station while a page's task runs. Never shipped.
#include "program/run_application.h"
#include "tests/program/page_test_hooks.h"

int main() {
    SetFrameTestHook(RunPageTestHook);
    return RunApplication();
}
