#pragma once
// A drawing kept as a texture: made again only when its key changes, shown
// every frame as one image, so a frame costs the same however much the
// drawing holds. The texture is made through a LayerRenderer; without one (no
// GL context, as in headless tests) the drawing goes straight into the
// frame's draw list every frame.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <initializer_list>

class LayerRenderer {
public:
    virtual ~LayerRenderer() = default;
    // Makes `*texture` (0: none yet) a width x height texture cleared to
    // transparent and directs rendering into it; false when it cannot.
    virtual bool Begin(uint32_t* texture, int width, int height) = 0;
    // Renders one batch of draw data into that texture.
    virtual void Render(ImDrawData* data) = 0;
    // Rendering goes back to the window.
    virtual void End() = 0;
    virtual void Delete(uint32_t texture) = 0;
};

// The renderer layers use from now on; null draws them directly.
void SetLayerRenderer(LayerRenderer* renderer);
// Over the OpenGL 3 back end of the current context.
LayerRenderer& OpenGlLayerRenderer();

// A key from the values that decide what a layer shows.
uint64_t LayerKey(std::initializer_list<double> values);

class LayerCache {
public:
    LayerCache() = default;
    ~LayerCache();
    LayerCache(const LayerCache&) = delete;
    LayerCache& operator=(const LayerCache&) = delete;

    // Draws the layer over [min, max) of `target`. `fill` draws batch `i`
    // in screen coordinates and returns true while more batches follow; it
    // runs only when the key or the rectangle changed (every frame without
    // a renderer).
    void Draw(ImDrawList* target, uint64_t key, const ImVec2& min, const ImVec2& max,
              const std::function<bool(ImDrawList& list, int batch)>& fill);
    // Times the texture was made.
    int Renders() const { return renders_; }

private:
    uint32_t texture_ = 0;
    LayerRenderer* owner_ = nullptr;
    bool valid_ = false;
    uint64_t key_ = 0;
    int width_ = 0, height_ = 0;
    int renders_ = 0;
};
