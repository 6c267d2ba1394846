/*
 * Adapts calls written in the newer ImGui style to what 1.86 offers, mostly by forwarding them
 * after a guard or a change of form.
 */
#include "ui/imgui_compat.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui_internal.h>

namespace imgui_compat {

void ReuploadFontAtlas() {
    // Without a renderer back end, as in a headless run, there is no texture to make again.
    if (ImGui::GetIO().BackendRendererUserData == nullptr) return;
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
}

bool IsGlfwKeyPressed(int glfw_key, bool repeat) {
    // ImGui uses the code as an index into KeysDown. GLFW_KEY_UNKNOWN is -1, so codes outside the
    // array count as not pressed.
    if (glfw_key < 0 || glfw_key >= IM_ARRAYSIZE(ImGuiIO::KeysDown)) return false;
    return ImGui::IsKeyPressed(glfw_key, repeat);
}

bool IsGlfwKeyDown(int glfw_key) {
    if (glfw_key < 0 || glfw_key >= IM_ARRAYSIZE(ImGuiIO::KeysDown)) return false;
    return ImGui::IsKeyDown(glfw_key);
}

void AllowOverlapOfLastItem() {
    ImGui::SetItemAllowOverlap();
}

bool IsItemHoveredDelayed(float seconds, ImGuiHoveredFlags flags) {
    if (!ImGui::IsItemHovered(flags)) return false;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // Items without an id (texts) have no hover timer: they count from the
    // first frame the mouse rests on them, which 1.86 does not record.
    if (g.LastItemData.ID == 0 || g.HoveredId != g.LastItemData.ID) return true;
    return g.HoveredIdTimer >= seconds;
}

namespace {
struct ComboGetter {
    const char* (*getter)(void*, int);
    void* user_data;
};
// Unpacks the pair that Combo passes as user data. A null text is reported to ImGui as a failed
// lookup.
bool CallGetter(void* data, int index, const char** out) {
    const auto* combo = static_cast<const ComboGetter*>(data);
    *out = combo->getter(combo->user_data, index);
    return *out != nullptr;
}
}  // namespace

bool Combo(const char* label, int* current, const char* (*getter)(void*, int), void* user_data, int count,
           int popup_max_height_in_items) {
    // A local is enough here: ImGui calls the getter only before Combo returns.
    ComboGetter combo{getter, user_data};
    return ImGui::Combo(label, current, CallGetter, &combo, count, popup_max_height_in_items);
}

}  // namespace imgui_compat
