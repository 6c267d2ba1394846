/*
 * Hands the whole run to RunApplication and exits with its result.
 */
#include "app/run_application.h"

int main() { return RunApplication(); }
