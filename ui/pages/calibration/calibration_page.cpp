/*
 * Draws the page as one tab bar, with the automatic panel submitted before the manual workbench,
 * and releases the session texture when the page is destroyed.
 */
#include "ui/pages/calibration/calibration_page.h"

#include <imgui.h>

#include "ui/pages/calibration/automatic_panel.h"
#include "ui/pages/calibration/manual_workbench.h"
#include "ui/pages/calibration/session_texture.h"
#include "ui/translation.h"
#include "ui/ui_state.h"

CalibrationPage::~CalibrationPage() {
    ReleaseSessionTexture(*this);
}

void DrawCalibrationPage(CalibrationPage& page) {
    if (!ImGui::BeginTabBar("##sf_calibration_modes")) return;
    DrawAutomaticRecalibration(page);
    if (ImGui::BeginTabItem(Tr("Manual"))) {
        // Tested inside the tab, so without a solver the tab stays and says why it is empty.
        if (CalibrationUiEnabled)
            DrawManualCalibration(page);
        else
            ImGui::TextDisabled("%s", Tr("Calibration unavailable: no calibration solver plugin loaded"));
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}
