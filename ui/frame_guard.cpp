/*
 * Runs one frame behind a catch for every exception and leaves ImGui ready for the next.
 */
#include "ui/frame_guard.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <spdlog/spdlog.h>

#include <exception>

namespace {

void CloseAbandonedFrame() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context || !context->WithinFrameScope) return;
    // Open windows and stacks must be unwound first, because EndFrame expects them balanced. Null
    // means no log callback.
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    ImGui::EndFrame();
}

}  // namespace

bool RunFrameGuarded(const std::function<void()>& frame) {
    try {
        frame();
        return true;
    } catch (const std::exception& e) {
        spdlog::error("GUI frame failed: {}", e.what());
    } catch (...) {
        spdlog::error("GUI frame failed: unknown error");
    }
    CloseAbandonedFrame();
    return false;
}
