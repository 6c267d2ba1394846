#include "events/file_output.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <system_error>

#include "imaging/codec.h"

namespace fs = std::filesystem;

namespace {
std::atomic<uint64_t> TempCounter{0};
}  // namespace

bool WriteFileReplacing(const fs::path& path, const uint8_t* bytes, size_t size) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        fs::path temp = path;
        temp += ".tmp." + std::to_string(TempCounter.fetch_add(1) + 1);
        // "x": created exclusively, never through an existing name or link.
        std::FILE* f = std::fopen(temp.c_str(), "wbx");
        if (!f) {
            if (errno == EEXIST) continue;
            return false;
        }
        bool ok = size == 0 || std::fwrite(bytes, 1, size, f) == size;
        ok = std::fflush(f) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        std::error_code ec;
        if (ok) fs::rename(temp, path, ec);
        if (!ok || ec) {
            fs::remove(temp, ec);
            return false;
        }
        return true;
    }
    return false;
}

std::vector<uint8_t> EncodePng(const Image& image, int32_t file_type, int32_t quality) {
    if (!image.data || image.width == 0 || image.height == 0) return {};
    return EncodeImage(image.data, image.stride, image.width, image.height, image.format, file_type, quality);
}

bool WritePngFile(const fs::path& path, const Image& image, int32_t quality) {
    if (!image.data || image.width == 0 || image.height == 0) return false;
    const std::vector<uint8_t> bytes = EncodePng(image, ImageFilePng, quality);
    if (bytes.empty()) return false;
    return WriteFileReplacing(path, bytes.data(), bytes.size());
}
