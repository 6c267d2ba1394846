#pragma once
// A stand-in for the GL texture calls: hands out names, records every image
// specified or replaced, with a copy of its pixels.
#include <cstdint>
#include <map>
#include <vector>

#include "ui/texture_upload.h"

struct TextureImageCall {
    uint32_t texture = 0;
    bool sub_image = false;  // an update of an existing texture
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // tight rows
};

class RecordingTextureGl : public TextureGl {
public:
    void GenTexture(uint32_t* name) override { *name = next_++; }
    void DeleteTexture(uint32_t name) override { deleted.push_back(name); }
    void BindTexture2D(uint32_t name) override { bound_ = name; }
    int GetInteger(uint32_t pname) override { return state_[pname]; }
    void PixelStore(uint32_t pname, int value) override { state_[pname] = value; }
    void SetLinearFilters() override {}
    void TexImageRgb(int width, int height, const uint8_t* pixels) override { Record(false, width, height, pixels); }
    void TexSubImageRgb(int width, int height, const uint8_t* pixels) override { Record(true, width, height, pixels); }

    std::vector<TextureImageCall> images;
    std::vector<uint32_t> deleted;

private:
    void Record(bool sub, int width, int height, const uint8_t* pixels) {
        const size_t bytes = static_cast<size_t>(width) * height * 3;
        images.push_back({bound_, sub, width, height, std::vector<uint8_t>(pixels, pixels + bytes)});
    }

    uint32_t next_ = 1;
    uint32_t bound_ = 0;
    std::map<uint32_t, int> state_{{0x0CF5, 4}};  // GL_UNPACK_ALIGNMENT starts at 4
};
