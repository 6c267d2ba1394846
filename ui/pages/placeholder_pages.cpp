// Pages not built yet show their title, so that navigation can be exercised.
// Each function moves to its own file when its page is built.
#include <imgui.h>

#include "ui/pages.h"
#include "ui/translation.h"

namespace {
void PageTitle(const char* key) {
    ImGui::TextDisabled("%s", Tr(key));
}
}  // namespace

void DrawCameraList(bool*, bool*, bool*) {
    PageTitle("CAMERAS");
}
void DrawLivePage(bool, bool, bool) {
    PageTitle("Live");
}
void DrawLatestPage() {
    PageTitle("Latest");
}
void DrawHistoryPage() {
    PageTitle("History");
}
void DrawStatisticsPage() {
    PageTitle("Stats");
}
void DrawFileDetectionPage() {
    PageTitle("File Detect");
}
void DrawSettingsPanel() {
    PageTitle("Settings");
}
void DrawCalibrationPage() {
    PageTitle("Calibration");
}
