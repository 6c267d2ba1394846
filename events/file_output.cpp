/*
 * Encodes images as PNG and stores them on disk. WritePngFile has the complete bytes in memory
 * before it calls ReplaceFile, so an empty image or a failed encoding ends before the old file is
 * touched.
 */
#include "events/file_output.h"

#include "imaging/codec.h"
#include "platform/replace_file.h"

namespace fs = std::filesystem;

std::vector<uint8_t> EncodePng(const Image& image, int32_t file_type, int32_t quality) {
    if (!image.data || image.width == 0 || image.height == 0) return {};
    return EncodeImage(image.data, image.stride, image.width, image.height, image.format, file_type, quality);
}

bool WritePngFile(const fs::path& path, const Image& image, int32_t quality) {
    if (!image.data || image.width == 0 || image.height == 0) return false;
    const std::vector<uint8_t> bytes = EncodePng(image, ImageFilePng, quality);
    if (bytes.empty()) return false;
    return platform::ReplaceFile(path, bytes.data(), bytes.size(), platform::FileAccess::kShared).status ==
           platform::ReplaceFileStatus::kReplaced;
}
