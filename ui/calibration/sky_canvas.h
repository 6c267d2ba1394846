#pragma once
// The image canvas: the session image with zoom and pan, and the overlays of
// measured stars, matches, residuals, catalogue stars and the sky grid.
#include "app/calibration_page_state.h"

// What the pointer did on the canvas this frame; -1 where nothing happened.
struct CanvasClick {
    bool clicked_in_image = false;  // a plain left click inside the image
    double click_x = -1.0;          // image coordinates of a plain left click
    double click_y = -1.0;
    double hover_x = -1.0;
    double hover_y = -1.0;
    int clicked_obs_id = -1;
    int clicked_cat_id = -1;
    int delete_obs_id = -1;
};

// What the canvas keeps between frames so that a steady frame redoes only
// screen positions.
struct CanvasCache {};

struct CalibrationPage;

// Draws the canvas at the cursor; true when a plain left click landed inside
// the image.
bool DrawSkyFitCanvas(CalibrationPage& page, float canvas_width, float canvas_height, CanvasClick& out);
