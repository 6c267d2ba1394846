/*
 * Uploads RGB images through a replaceable set of GL calls. UploadTexture first packs padded rows
 * into a tight buffer, then uses the size cache to choose between rewriting a texture in place and
 * making a new one. ReleaseTexture drops the texture together with its cache entry. The cache and
 * the current call target are shared by the whole program, and the driver's calls need a current
 * GL context.
 */
#include "ui/texture_upload.h"

#include <GL/gl.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// 1.86's GL loader has no glTexSubImage2D, so the GL 1.1 entry points of the
// system library are called directly.
class DriverGl : public TextureGl {
public:
    void GenTexture(uint32_t* name) override {
        GLuint n = 0;
        glGenTextures(1, &n);
        *name = n;
    }
    void DeleteTexture(uint32_t name) override {
        const GLuint n = name;
        glDeleteTextures(1, &n);
    }
    void BindTexture2D(uint32_t name) override { glBindTexture(GL_TEXTURE_2D, name); }
    int GetInteger(uint32_t pname) override {
        GLint value = 0;
        glGetIntegerv(pname, &value);
        return value;
    }
    void PixelStore(uint32_t pname, int value) override { glPixelStorei(pname, value); }
    void SetLinearFilters() override {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    void TexImageRgb(int width, int height, const uint8_t* pixels) override {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    }
    void TexSubImageRgb(int width, int height, const uint8_t* pixels) override {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    }
};

DriverGl Driver;
TextureGl* Gl = &Driver;

// Texture name -> the size it was created with here.
std::unordered_map<uint32_t, std::pair<int, int>>& TextureSizeCache() {
    static std::unordered_map<uint32_t, std::pair<int, int>> cache;
    return cache;
}

}  // namespace

// The pointer is kept, not owned, so the object must outlive its use here.
void SetTextureGl(TextureGl* gl) {
    Gl = gl ? gl : &Driver;
}

bool UploadTexture(uint32_t* texture, const uint8_t* pixels, int width, int height, int stride) {
    auto& cache = TextureSizeCache();
    if (texture == nullptr || pixels == nullptr || width < 1 || height < 1) return false;
    const size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> tight;
    const uint8_t* source = pixels;
    // A width of 5 makes a row of 15 bytes; with a stride of 16 the copy drops one padding byte
    // per row.
    if (stride > 0 && static_cast<size_t>(stride) != row) {
        if (static_cast<size_t>(stride) < row) return false;
        // Tested by division, since the product itself could wrap and make the buffer too small.
        if (row > std::numeric_limits<size_t>::max() / static_cast<size_t>(height)) return false;
        tight.resize(row * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(&tight[row * static_cast<size_t>(y)], pixels + static_cast<size_t>(stride) * y, row);
        source = tight.data();
    }

    bool update = false;
    if (*texture != 0) {
        const auto found = cache.find(*texture);
        if (found != cache.end() && found->second == std::make_pair(width, height)) {
            update = true;
        } else {
            // GL may hand a deleted name out again, so its old size must not stay in the cache. A
            // name that isn't cached has an unknown size and is replaced too.
            if (found != cache.end()) cache.erase(found);
            Gl->DeleteTexture(*texture);
        }
    }
    if (!update) Gl->GenTexture(texture);

    Gl->BindTexture2D(*texture);
    // Unpack settings belong to the whole context, so they are saved here and put back after the
    // upload for other users of it.
    const int alignment = Gl->GetInteger(GL_UNPACK_ALIGNMENT);
    const int row_length = Gl->GetInteger(GL_UNPACK_ROW_LENGTH);
    // With an alignment of 4, GL would expect 15-byte rows to start 16 bytes apart. A row length
    // of 0 means the image width is used.
    Gl->PixelStore(GL_UNPACK_ALIGNMENT, 1);
    Gl->PixelStore(GL_UNPACK_ROW_LENGTH, 0);
    if (update) {
        Gl->TexSubImageRgb(width, height, source);
    } else {
        // GL's default minifying filter needs mipmaps; with only level 0 uploaded, the texture
        // would be incomplete without this.
        Gl->SetLinearFilters();
        Gl->TexImageRgb(width, height, source);
        cache[*texture] = {width, height};
    }
    Gl->PixelStore(GL_UNPACK_ROW_LENGTH, row_length);
    Gl->PixelStore(GL_UNPACK_ALIGNMENT, alignment);
    return true;
}

void ReleaseTexture(uint32_t* texture) {
    if (texture == nullptr || *texture == 0) return;
    TextureSizeCache().erase(*texture);
    Gl->DeleteTexture(*texture);
    *texture = 0;
}
