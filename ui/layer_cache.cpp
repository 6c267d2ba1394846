/*
 * Renders a drawing into a texture and then shows it as one image until its key or size changes.
 * Draw lets the caller's fill build the geometry batch by batch and hands each batch to the
 * current LayerRenderer between Begin and End. Without a renderer, or when Begin fails, the same
 * batches go straight into the target list. The OpenGL renderer keeps one saved framebuffer and
 * viewport, so a second Begin before End would overwrite what End has to restore.
 */
#include "ui/layer_cache.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

namespace {

// Not owned. Each LayerCache compares it with the renderer that made its texture.
LayerRenderer* Renderer = nullptr;

// Framebuffer objects are OpenGL 3.0: their entry points come from the context.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC gen = nullptr;
    PFNGLBINDFRAMEBUFFERPROC bind = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC status = nullptr;

    bool Load() {
        // A set gen doubles as the sign that all four entry points were found. That is why a
        // partial load clears it again below, so the next call retries.
        if (gen) return true;
        gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSPROC>(glfwGetProcAddress("glGenFramebuffers"));
        bind = reinterpret_cast<PFNGLBINDFRAMEBUFFERPROC>(glfwGetProcAddress("glBindFramebuffer"));
        attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DPROC>(glfwGetProcAddress("glFramebufferTexture2D"));
        status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(glfwGetProcAddress("glCheckFramebufferStatus"));
        if (gen && bind && attach && status) return true;
        gen = nullptr;
        return false;
    }
};

class OpenGlRenderer : public LayerRenderer {
public:
    bool Begin(uint32_t* texture, int width, int height) override {
        if (!calls_.Load()) return false;
        // The framebuffer and viewport in use are read back rather than assumed, so that End can
        // restore whatever the caller had bound.
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        previous_framebuffer_ = static_cast<GLuint>(bound);
        glGetIntegerv(GL_VIEWPORT, previous_viewport_);
        GLint previous_texture = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous_texture);
        if (*texture == 0) glGenTextures(1, texture);
        glBindTexture(GL_TEXTURE_2D, *texture);
        // The picture is shown one texel per pixel, so nothing needs blending. The default
        // minifying filter would also expect mipmap levels, which this texture lacks.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Storage is allocated anew on each Begin, which lets one texture name serve a changed
        // size. Its contents are undefined until the clear below.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous_texture));
        if (framebuffer_ == 0) calls_.gen(1, &framebuffer_);
        calls_.bind(GL_FRAMEBUFFER, framebuffer_);
        calls_.attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
        if (calls_.status(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            // Draw calls End only after a successful Begin, so this failure path must restore the
            // state itself.
            End();
            return false;
        }
        glViewport(0, 0, width, height);
        // The clear colour belongs to the whole context, so it is put back once the layer has been
        // cleared to transparent.
        GLfloat clear[4];
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        glClearColor(clear[0], clear[1], clear[2], clear[3]);
        return true;
    }
    void Render(ImDrawData* data) override { ImGui_ImplOpenGL3_RenderDrawData(data); }
    void End() override {
        calls_.bind(GL_FRAMEBUFFER, previous_framebuffer_);
        glViewport(previous_viewport_[0], previous_viewport_[1], previous_viewport_[2], previous_viewport_[3]);
    }
    void Delete(uint32_t texture) override { glDeleteTextures(1, &texture); }

private:
    FramebufferCalls calls_;
    GLuint framebuffer_ = 0;
    GLuint previous_framebuffer_ = 0;
    GLint previous_viewport_[4] = {0, 0, 0, 0};
};

}  // namespace

void SetLayerRenderer(LayerRenderer* renderer) {
    Renderer = renderer;
}

LayerRenderer& OpenGlLayerRenderer() {
    static OpenGlRenderer renderer;
    return renderer;
}

// Hashes the bit patterns in order, so swapping two values changes the result. 0.0 and -0.0 count
// as different, which costs at most an extra redraw.
uint64_t LayerKey(std::initializer_list<double> values) {
    uint64_t h = 1469598103934665603ull;
    for (const double v : values) {
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
        // Multiplication carries changes only upwards, and doubles such as 1.0 have only zeros in
        // their low bits. The shift brings the high bits back down.
        h ^= h >> 29;
    }
    return h;
}

LayerCache::~LayerCache() {
    // A replaced renderer may no longer exist, so owner_ is dereferenced only while it is still
    // the current one.
    if (texture_ != 0 && owner_ != nullptr && owner_ == Renderer) owner_->Delete(texture_);
}

void LayerCache::Draw(ImDrawList* target, uint64_t key, const ImVec2& min, const ImVec2& max,
                      const std::function<bool(ImDrawList& list, int batch)>& fill) {
    // Rounded to whole texels: an edge from 10.4 to 110.2 spans 99.8 and gives a width of 100.
    const int width = static_cast<int>(std::lround(max.x - min.x));
    const int height = static_cast<int>(std::lround(max.y - min.y));
    if (Renderer == nullptr || width < 1 || height < 1) {
        for (int batch = 0; fill(*target, batch); ++batch) {
        }
        return;
    }
    if (owner_ != Renderer) {
        texture_ = 0;  // made by another renderer, which keeps it
        owner_ = Renderer;
        valid_ = false;
    }
    if (!valid_ || key != key_ || width != width_ || height != height_) {
        // Cleared before the attempt: if Begin fails, this frame is drawn directly and the next
        // Draw tries again.
        valid_ = false;
        if (Renderer->Begin(&texture_, width, height)) {
            ImDrawList list(ImGui::GetDrawListSharedData());
            ImDrawList* lists[1] = {&list};
            const ImVec2 end(min.x + width, min.y + height);
            bool more = true;
            for (int batch = 0; more; ++batch) {
                // Each batch starts again at vertex 0, which lets a large drawing stay within
                // ImGui's default 16-bit indices.
                list._ResetForNewFrame();
                // The reset restores the shared default flags, so the target's anti-aliasing
                // settings must be copied after it.
                list.Flags = target->Flags;
                // A fresh list has neither clip rectangle nor texture, unlike a window's list, so
                // both are pushed before fill draws.
                list.PushClipRect(min, end);
                list.PushTextureID(ImGui::GetIO().Fonts->TexID);
                more = fill(list, batch);
                list.PopTextureID();
                list.PopClipRect();
                ImDrawData data;
                data.Valid = true;
                data.CmdLists = lists;
                data.CmdListsCount = 1;
                data.TotalVtxCount = list.VtxBuffer.Size;
                data.TotalIdxCount = list.IdxBuffer.Size;
                // Maps screen coordinates onto the texture: with min at (200, 50), a point at
                // (210, 60) lands 10 pixels from the left and top.
                data.DisplayPos = min;
                data.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
                data.FramebufferScale = ImVec2(1, 1);
                Renderer->Render(&data);
            }
            Renderer->End();
            valid_ = true;
            key_ = key;
            width_ = width;
            height_ = height;
            ++renders_;
        }
    }
    // Reached when Begin failed. The loop body is empty because fill draws inside the condition,
    // at least once.
    if (!valid_) {
        for (int batch = 0; fill(*target, batch); ++batch) {
        }
        return;
    }
    // The framebuffer's first row is the picture's bottom.
    target->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture_)), min,
                     ImVec2(min.x + width, min.y + height), ImVec2(0, 1), ImVec2(1, 0));
}
