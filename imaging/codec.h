#pragma once

#include "imaging/image.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// File types of the image encoder.
enum ImageFileType : int32_t {
    ImageFileAuto = 0,  // binary PGM for Gray8, binary PPM otherwise
    ImageFilePgmText = 1,
    ImageFilePgmBinary = 2,
    ImageFilePpmText = 3,
    ImageFilePpmBinary = 4,
    ImageFilePng = 5,
    ImageFileJpeg = 6,
    ImageFileBmp = 7,
};

// Decodes PNG, JPEG, BMP, PGM or PPM (text or binary), recognised by content,
// into an owned image. `requested` is 0 for the file's own layout (Gray8,
// Bgr24, or Bgra32 when the file has alpha), else Gray8, Bgr24, Rgb24 or
// Bgra32. Colour to gray uses the kit's luma weights, except that a JPEG
// asked for Gray8 yields its own luma plane. Returns an empty image on failure.
Image DecodeImage(const uint8_t* bytes, size_t size, int32_t requested);

// The width and height an image file declares, read from its header only
// (PNG, JPEG, BMP, PGM or PPM), so a caller can refuse a size before paying
// for the decode. False when the header cannot be read.
bool ReadImageSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height);

// Bytes one pixel of the file takes while it is decoded in its own layout
// (channels, times 2 for 16-bit samples), from the header only; 0 when the
// header cannot be read. With ReadImageSize it tells what a decode costs.
int ReadImagePixelBytes(const uint8_t* bytes, size_t size);

// Decodes straight to one 8-bit channel by the decoder's own conversion, so
// no colour or 16-bit picture of the file is kept beside the result (PNG and
// BMP use stb's luma weights, a JPEG its luma plane). Empty on failure.
Image DecodeGray8ByDecoder(const uint8_t* bytes, size_t size);

// Decodes a PNG whole as three-channel colour and gives its size; the pixels
// are dropped at once, so a check that a file decodes costs one picture, not two.
bool DecodePngSize(const uint8_t* bytes, size_t size, uint64_t* width, uint64_t* height);

// Encodes Gray8, Bgr24, Rgb24 or Bgra32 pixels. `quality` is the PNG
// compression level or the JPEG quality (clamped to their ranges); the other
// types ignore it. Returns no bytes on failure.
std::vector<uint8_t> EncodeImage(const uint8_t* pixels, ptrdiff_t stride, size_t width, size_t height, int32_t format,
                                 int32_t fileType, int32_t quality);
