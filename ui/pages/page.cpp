/*
 * Prints a translated title as dimmed text, with percent signs kept literal.
 */
#include "ui/pages/page.h"

#include <imgui.h>

#include "ui/translation.h"

void DrawPageTitle(const char* key) {
    ImGui::TextDisabled("%s", Tr(key));
}
