#pragma once
// The image canvas: the session image with zoom and pan, and the overlays of
// measured stars, matches, residuals, catalogue stars and the sky grid.
#include <imgui.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "app/calibration_session/calibration_page_state.h"
#include "ui/pages/calibration/canvas_grid.h"
#include "ui/pages/calibration/canvas_markers.h"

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

// A session catalogue star as the cache last saw it.
struct CachedStarKey {
    int hr = 0;
    double ra_rad = 0.0;
    double dec_rad = 0.0;
    float vmag = 0.0f;
};

// Where a session catalogue star falls in the image.
struct PlacedStar {
    double x = 0.0;
    double y = 0.0;
    bool mapped = false;
};

// What the canvas keeps between frames so that a steady frame redoes only
// screen positions: the sky geometry in image pixels, remade when an input
// (pointing, distortion, context, image size, catalogue stars, magnitude
// limit) changes.
struct CanvasCache {
    bool valid = false;
    SkyFitPointing pointing;
    SkyFitDistortion distortion;
    ProjectionContext context;
    int width = 0;
    int height = 0;
    std::vector<CachedStarKey> star_keys;

    SkyFitPointing frame;                        // the pointing at the session's moment
    std::vector<PlacedStar> placed;              // one per catalog_stars entry
    std::unordered_map<int, std::size_t> by_hr;  // first catalog_stars entry of each hr

    bool shown_valid = false;
    float shown_mag = 0.0f;
    std::vector<std::size_t> shown;  // entries that get a marker
    float faintest = -99.0f;

    bool grid_valid = false;
    std::vector<GridPoint> grid;

    std::vector<CanvasStar> canvas_stars;  // this frame's markers
};

// Brings the cache up to date with the session; true when it was remade.
bool RefreshCanvasCache(CanvasCache& cache, const CalibrationPageState& s);
// The frame's catalogue markers from the cache, as ProjectCanvasStars gives them.
void CachedCanvasStars(CanvasCache& cache, const CalibrationPageState& s, ImVec2 origin);

struct CalibrationPage;

// Draws the canvas at the cursor; true when a plain left click landed inside
// the image.
bool DrawSkyFitCanvas(CalibrationPage& page, float canvas_width, float canvas_height, CanvasClick& out);

// Image coordinates of a screen point; true only inside the image. Writes
// nothing when the zoom is not positive.
bool CanvasScreenToImage(ImVec2 origin, const CalibrationPageState& s, int image_width, int image_height, ImVec2 screen,
                         double& x, double& y);
