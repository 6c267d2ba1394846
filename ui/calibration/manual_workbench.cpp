/*
 * Draws the manual calibration tab by passing one page through the image, catalogue, guess,
 * solving, storage, canvas and result sections in turn. The sections share their state through
 * that page. Also builds the display label of a runtime camera.
 */
#include "ui/calibration/manual_workbench.h"

#include <imgui.h>

#include "app/camera_threads.h"
#include "ui/calibration/autosolve_launcher.h"
#include "ui/calibration/calibration_page.h"
#include "ui/calibration/initial_guess.h"
#include "ui/calibration/observation_table.h"
#include "ui/calibration/session_sources.h"
#include "ui/calibration/sky_canvas.h"
#include "ui/calibration/solution_view.h"
#include "ui/calibration/solving.h"
#include "ui/calibration/star_picking.h"

// Stand-in frame: calls every section in order so that each can be built
// on its own; replaced by the real layout.
void DrawManualCalibration(CalibrationPage& page) {
    const float em = ImGui::GetFontSize();
    DrawImageSources(page);
    DrawFromDatabase(page);
    DrawCatalogSection(page);
    DrawInitialGuessSection(page);
    StartAutoSolve(page);
    DrawSolveButtons(page);
    DrawSessionStorage(page, -1);
    // Carries the click from the canvas to the input handling within the same frame, so the canvas
    // must be drawn first.
    CanvasClick click;
    DrawSkyFitCanvas(page, 100.0f, 100.0f, click);
    HandleCanvasInput(page, click);
    DrawObservationTable(page.session, em);
    DrawSolutionView(page, em);
}

std::string RuntimeCameraLabel(int index) {
    // Neither the range nor an empty entry is checked here, so callers must do so first.
    const auto& camera = RuntimeCameras[static_cast<std::size_t>(index)];
    return camera->config.name + " (#" + std::to_string(camera->config.id) + ")";
}
