#pragma once
// Runs a kernel test once per processor path: scalar, SSE2 and everything the
// machine has, so that each path is checked on any machine.
#include <gtest/gtest.h>

#include "platform/cpu_features.h"

template <class F>
void ForEachCpuPath(F body) {
    for (uint32_t mask : platform::kCpuTestMasks) {
        SCOPED_TRACE(testing::Message() << "cpu feature mask " << mask);
        const uint32_t before = platform::SetCpuFeatureMask(mask);
        body();
        platform::SetCpuFeatureMask(before);
    }
}
