#pragma once
// HRESULT values as the platform-free camera code sees them: always 32-bit,
// whatever `long` is on the build machine.
#include <cstdint>

using HResult = int32_t;

constexpr HResult kHrOk = 0;
constexpr HResult kHrFalse = 1;
constexpr HResult kHrPointer = static_cast<HResult>(0x80004003u);
constexpr HResult kHrFail = static_cast<HResult>(0x80004005u);
constexpr HResult kHrNotFound = static_cast<HResult>(0x80070490u);  // ERROR_NOT_FOUND
constexpr HResult kHrInvalidMediaType = static_cast<HResult>(0x80040200u);

inline bool Failed(HResult hr) {
    return hr < 0;
}

// For "0x%08lX" log lines: the 32 bits of the value, widened without sign.
inline unsigned long HrBits(HResult hr) {
    return static_cast<unsigned long>(static_cast<uint32_t>(hr));
}
