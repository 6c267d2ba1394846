#pragma once
// Images as files: PNG in memory, and PNG files written whole through a
// temporary renamed over the old one, so a reader never sees half a file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "imaging/image.h"

// PNG (or another file type of the image kit) in memory; empty on failure.
std::vector<uint8_t> EncodePng(const Image& image, int32_t file_type, int32_t quality);

// Encodes the image as PNG and writes it whole; a failure leaves any old
// file intact.
bool WritePngFile(const std::filesystem::path& path, const Image& image, int32_t quality);
