#include "ui/calibration/automatic_panel.h"

#include <imgui.h>

#include "ui/translation.h"

// Stand-in until the panel lands.
void DrawAutomaticRecalibration(CalibrationPage&) {
    if (ImGui::BeginTabItem(Tr("Automatic"))) ImGui::EndTabItem();
}
