/*
 * Turns a libav error code into a string by way of a temporary buffer that is always terminated.
 */
#include "plugins/libav_common/av_error_text.h"

#include <vector>

extern "C" {
#include <libavutil/error.h>
}

std::string AvErrorText(int code, size_t buffer_size) {
    // At least one byte, so that back() is valid even for a size of 0.
    std::vector<char> buffer(buffer_size < 1 ? 1 : buffer_size, '\0');
    av_strerror(code, buffer.data(), buffer.size());
    buffer.back() = '\0';
    return std::string(buffer.data());
}
