#pragma once
// libav error codes as text, shared by the libav plug-ins.
#include <cstddef>
#include <string>

// av_strerror into a zeroed buffer of `buffer_size` bytes (64 by default);
// libav's own fallback text for an unknown code.
std::string AvErrorText(int code, size_t buffer_size = 64);
