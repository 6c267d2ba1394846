#pragma once
// The common plug-in layer's helpers used by the platform-free camera code.
#include "plugins/common/plugin_log.h"
#include "plugins/common/plugin_text.h"
