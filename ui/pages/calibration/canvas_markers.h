#pragma once
// The canvas's sky geometry (the pointing at the session's moment, sky to
// image pixels) and its two families of markers: predicted catalogue stars
// and measured observations.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/calibration_session/calibration_page_state.h"

// A catalogue star placed on the canvas for one frame.
struct CanvasStar {
    int hr = 0;
    float screen_x = 0.0f;
    float screen_y = 0.0f;
    const std::string* name = nullptr;  // borrowed from catalog_stars
    double ra_rad = 0.0;
    double dec_rad = 0.0;
    float vmag = 0.0f;
};

// What the canvas hands the markers, and what they report back.
struct MarkerContext {
    ImVec2 canvas_min;  // the canvas origin
    ImVec2 canvas_max;
    bool canvas_hovered = false;
    ImVec2 mouse;
    bool matching = false;
    int highlight_cat_hr = -1;  // drawn as the star the waiting observation would take
    ImDrawList* draw_list = nullptr;
    int* clicked_cat_id = nullptr;  // each may be null
    int* clicked_obs_id = nullptr;
    int* delete_obs_id = nullptr;
    bool cat_clicked = false;
    bool obs_clicked = false;
    bool obs_right_clicked = false;  // right-clicked, or its menu is open
};

// The session's pointing carried to the session's moment, about the image centre.
SkyFitPointing FramePointing(const CalibrationPageState& s);

// Image pixels of a J2000 position, distortion applied; false when it cannot
// be mapped. The result may lie outside the image.
bool CanvasSkyToImage(const SkyFitPointing& frame, const CalibrationPageState& s, double ra_rad, double dec_rad,
                      double& x, double& y);

// Screen position of an image point (single precision, as drawn).
ImVec2 CanvasImageToScreen(ImVec2 origin, const CalibrationPageState& s, double x, double y);

// True when a catalogue star placed at (x, y) image pixels gets a marker.
bool RetainedOnCanvas(const CalibrationPageState& s, double x, double y);

// The catalogue stars at or brighter than the limit that map to within 50
// pixels of the image, in catalog_stars order; `faintest` is the largest
// magnitude among them, -99 when there is none.
void ProjectCanvasStars(const CalibrationPageState& s, const SkyFitPointing& frame, ImVec2 origin,
                        std::vector<CanvasStar>& stars, float& faintest);

float CatalogMarkerRadius(float faintest, float vmag, bool matching);
float ObservationHalfSize(double fwhm, float zoom);

void DrawCatalogMarkers(const std::vector<CanvasStar>& stars, float faintest, MarkerContext& context);
void DrawObservationMarkers(const CalibrationPageState& s, MarkerContext& context);

// An invisible button at `min` of `size` reacting to the left and right
// buttons. With `allow_overlap`, items submitted after it take the hover
// where they lie. `hovered` is the button's own hover.
bool CanvasButton(const char* id, ImVec2 min, ImVec2 size, bool allow_overlap, bool& hovered);
