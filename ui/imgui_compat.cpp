#include "ui/imgui_compat.h"

#include <backends/imgui_impl_opengl3.h>

namespace imgui_compat {

void ReuploadFontAtlas() {
    if (ImGui::GetIO().BackendRendererUserData == nullptr) return;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

}  // namespace imgui_compat
