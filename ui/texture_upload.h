#pragma once
// Upload of three-byte-per-pixel images into OpenGL textures, and the seam
// through which tests watch the GL calls.
#include <cstdint>

// The GL 1.1 calls an upload makes. The driver's are used unless a test puts
// a recorder in their place.
class TextureGl {
public:
    virtual ~TextureGl() = default;
    virtual void GenTexture(uint32_t* name) = 0;
    virtual void DeleteTexture(uint32_t name) = 0;
    virtual void BindTexture2D(uint32_t name) = 0;
    virtual int GetInteger(uint32_t pname) = 0;
    virtual void PixelStore(uint32_t pname, int value) = 0;
    virtual void SetLinearFilters() = 0;
    // Level 0, GL_RGB from GL_RGB / GL_UNSIGNED_BYTE, tight rows.
    virtual void TexImageRgb(int width, int height, const uint8_t* pixels) = 0;
    virtual void TexSubImageRgb(int width, int height, const uint8_t* pixels) = 0;
};

// Where uploads send their calls from now on; null returns to the driver.
void SetTextureGl(TextureGl* gl);

// Uploads `pixels` (width x height, three bytes a pixel, rows `stride` bytes
// apart; 0 or less = tight) into `*texture`. A texture of the same size made
// here before is updated in place; any other name is deleted and a new one
// written back. False, with nothing touched, for a null buffer, a size below
// 1, or a positive stride shorter than a row. The texture stays bound.
bool UploadTexture(uint32_t* texture, const uint8_t* pixels, int width, int height, int stride);

// Deletes a texture made by UploadTexture and sets `*texture` to 0; nothing
// for 0.
void ReleaseTexture(uint32_t* texture);
