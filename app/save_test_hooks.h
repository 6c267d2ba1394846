#pragma once
// The kill test's seam: VT_TEST_KILL_AT=before_commit|after_commit|during_clip
// (optionally ":<n>" for the n-th time, default 1) makes the process kill
// itself at that point of a save, as a power cut would.
#include "events/save_hooks.h"

// Null when the variable is unset or names no point.
const SaveHooks* SaveHooksFromEnvironment();
