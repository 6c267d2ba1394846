#pragma once
// The common plug-in layer's helpers used by the platform-free camera code.
#include "plugins/cam_directshow/standin_common.h"
