#pragma once
// Whole-file writes: bytes go to an exclusively created temporary beside the
// target and are renamed over it, so a reader never sees half a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/image.h"

// True when the file now holds exactly these bytes; a failure leaves any old
// file intact and removes the temporary.
bool WriteFileReplacing(const std::filesystem::path& path, const uint8_t* bytes, size_t size);

// PNG (or another file type of the image kit) in memory; empty on failure.
std::vector<uint8_t> EncodePng(const Image& image, int32_t file_type, int32_t quality);

// Encodes the image as PNG and writes it whole.
bool WritePngFile(const std::filesystem::path& path, const Image& image, int32_t quality);
