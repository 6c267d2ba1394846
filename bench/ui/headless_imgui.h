#pragma once
// What the interface benchmarks share: an ImGui context without a window
// (fonts built, 1280x800 at 60 Hz) and a texture stand-in that copies the
// uploaded pixels as a driver would.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/texture_upload.h"

struct HeadlessImGui {
    HeadlessImGui() {
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;
    ImGuiContext* context;
};

// Keeps the uploaded pixels, as the driver copies them into its memory.
class CopyingTextureGl : public TextureGl {
public:
    void GenTexture(uint32_t* name) override { *name = 1; }
    void DeleteTexture(uint32_t) override {}
    void BindTexture2D(uint32_t) override {}
    int GetInteger(uint32_t) override { return 4; }
    void PixelStore(uint32_t, int) override {}
    void SetLinearFilters() override {}
    void TexImageRgb(int width, int height, const uint8_t* pixels) override { Copy(width, height, pixels); }
    void TexSubImageRgb(int width, int height, const uint8_t* pixels) override { Copy(width, height, pixels); }

private:
    void Copy(int width, int height, const uint8_t* pixels) {
        texture_.resize(static_cast<size_t>(width) * height * 3);
        std::memcpy(texture_.data(), pixels, texture_.size());
        benchmark::DoNotOptimize(texture_.data());
    }
    std::vector<uint8_t> texture_;
};
