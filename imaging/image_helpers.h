#pragma once

#include "imaging/image.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Helpers over Image. Those returning bool write a message to `error` on
// failure and empty it on success (a null pointer is allowed); an output
// image is replaced only on success unless stated otherwise.

Image CopyImage(const Image& src);
bool ConvertImage(const Image& src, int32_t format, Image& out, std::string* error = nullptr);
bool ResizeImage(const Image& src, int32_t width, int32_t height, Image& out, std::string* error = nullptr);
Image MakeFilledImage(int32_t width, int32_t height, int32_t format, uint8_t c0, uint8_t c1, uint8_t c2);
// CopyImage, ConvertImage and ResizeImage also read images whose rows run
// bottom-up (negative stride); their results are top-down.
Image ImageFromBuffer(const uint8_t* pixels, int64_t stride, int32_t width, int32_t height, int32_t format);
bool IsValidImageBuffer(uint64_t stride, uint64_t width, uint64_t height, int32_t format);
// The output image is emptied first, whatever the outcome.
bool LoadImageFile(const std::string& path, int32_t format, Image& out, std::string* error = nullptr);
bool SaveImageFile(const std::string& path, const Image& image, int32_t fileType, int32_t quality,
                   std::string* error = nullptr);
// File type from the path's extension: png 5, jpg/jpeg 6, pgm 2, ppm 4, bmp 7, else 0.
int32_t ImageFileTypeFromPath(const std::string& path);
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
bool OverlayMask(const Image& reference, const Image& mask, float alpha, Image& out, std::string* error = nullptr);
bool PaintMaskCircle(Image& mask, int32_t cx, int32_t cy, int32_t radius, uint8_t value);
bool InvertMask(Image& mask);
bool IsImageEmpty(const Image& image);
int32_t ImageWidth(const Image& image);
int32_t ImageHeight(const Image& image);
int32_t ImageFormat(const Image& image);
Image& MoveImage(Image& dst, Image& src);
