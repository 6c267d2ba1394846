#pragma once
// Fixed-size UTF-8 text buffers of the editor fields.
#include <cstddef>
#include <string_view>

// Copies as much of `text` as fits in `size` - 1 bytes without splitting a
// UTF-8 character, and terminates. Nothing is written when `size` is 0.
void CopyToTextBuffer(char* buffer, size_t size, std::string_view text);
