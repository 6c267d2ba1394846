/*
 * Draws the session image with its overlays and turns pointer input into zoom, pan and a
 * CanvasClick for the caller. Work is split by how often it changes: RefreshCanvasCache projects
 * the catalogue stars to image pixels when a projection input changes, and each frame only
 * converts those pixels to screen positions with the current zoom and pan. DrawSkyFitCanvas
 * refreshes the cache before any overlay reads it, and draws the markers before it interprets
 * clicks, because the markers report which clicks they took. Zoom, pan, match mode and the
 * highlighted star live in the session and carry over between frames.
 */
#include "ui/pages/calibration/sky_canvas.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/image_helpers.h"
#include "ui/pages/calibration/calibration_page.h"
#include "ui/pages/calibration/session_texture.h"

namespace {

// Zoom is screen pixels per image pixel: at 0.05 an image 2000 pixels wide covers 100 on screen,
// at 20 one image pixel covers 20. Fitting and the wheel both clamp to this range, which also
// keeps the zoom positive for the division in CanvasScreenToImage.
constexpr float kMinZoom = 0.05f;
constexpr float kMaxZoom = 20.0f;

// Bit equality, so that a NaN input does not remake the cache every frame.
template <typename T>
bool SameBits(const T& a, const T& b) {
    // Zeros of opposite sign count as different, which costs an extra rebuild and nothing more.
    // Padding bytes would compare at random, so the callers pass single numbers and not whole
    // structs.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// A context field that comes to influence the projection has to be compared here as well, or the
// cached positions go stale.
bool SameContext(const ProjectionContext& a, const ProjectionContext& b) {
    return SameBits(a.lat_rad, b.lat_rad) && SameBits(a.lon_rad, b.lon_rad) && SameBits(a.jd, b.jd) &&
           a.refraction == b.refraction;
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
    // data() of an empty vector may be null, which memcmp does not accept even for zero bytes, so
    // empty lists are settled first.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

bool SameDistortion(const SkyFitDistortion& a, const SkyFitDistortion& b) {
    return a.type == b.type && a.equal_aspect == b.equal_aspect &&
           a.force_distortion_centre == b.force_distortion_centre && a.asymmetry_corr == b.asymmetry_corr &&
           SameValues(a.params, b.params) && SameValues(a.params_fwd_x, b.params_fwd_x) &&
           SameValues(a.params_fwd_y, b.params_fwd_y) && SameValues(a.params_rev_x, b.params_rev_x) &&
           SameValues(a.params_rev_y, b.params_rev_y);
}

// Order matters as well as content, because the cache refers to stars by their index in
// catalog_stars. The name is not compared: markers read it from the live catalogue entry.
bool SameStars(const std::vector<CachedStarKey>& keys, const std::vector<CatalogStar>& stars) {
    if (keys.size() != stars.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const CatalogStar& star = stars[i];
        if (keys[i].hr != star.hr || !SameBits(keys[i].ra_rad, star.ra_rad) ||
            !SameBits(keys[i].dec_rad, star.dec_rad) || !SameBits(keys[i].vmag, star.vmag))
            return false;
    }
    return true;
}

// The magnitude limit is left out on purpose, since a new limit only refilters stars that are
// already placed. The star list comes last because it is the longest comparison and && stops at
// the first difference.
bool Current(const CanvasCache& cache, const CalibrationPageState& s) {
    return cache.valid && cache.width == s.width && cache.height == s.height &&
           SamePointingBits(cache.pointing, s.solution.pointing) && SameContext(cache.context, s.proj_ctx) &&
           SameDistortion(cache.distortion, s.solution.distortion) && SameStars(cache.star_keys, s.catalog_stars);
}

ImU32 Rgba(int r, int g, int b, int a) {
    return IM_COL32(r, g, b, a);
}

// Null when no observation has the id, as after a deletion. The pointer goes into the session's
// vector and holds only until that vector changes.
const StarObservation* FindObservation(const CalibrationPageState& s, int id) {
    for (const StarObservation& obs : s.observations)
        if (obs.id == id) return &obs;
    return nullptr;
}

// A filled arrowhead with its tip at `tip`, pointing along the unit vector u.
void Arrowhead(ImDrawList* draw_list, ImVec2 tip, ImVec2 u, float back, float half_width, ImU32 colour) {
    // b is the middle of the base, and the two corners lie to either side of it, perpendicular to
    // u. With the tip at (100, 50), u = (1, 0), back 9 and half width 5, b is (91, 50) and the
    // corners are (91, 55) and (91, 45).
    const ImVec2 b(tip.x - back * u.x, tip.y - back * u.y);
    draw_list->AddTriangleFilled(tip, ImVec2(b.x - half_width * u.y, b.y + half_width * u.x),
                                 ImVec2(b.x + half_width * u.y, b.y - half_width * u.x), colour);
}

void DrawMatchVectors(CanvasCache& cache, const CalibrationPageState& s, ImVec2 origin, ImDrawList* draw_list) {
    const ImU32 line = Rgba(100, 220, 100, 220);
    const ImU32 ring = Rgba(120, 255, 120, 180);
    const ImU32 residual = Rgba(255, 100, 100, 180);
    const bool residuals = s.show_residuals && s.solution.converged;
    for (const StarMatch& match : s.matches) {
        const StarObservation* obs = FindObservation(s, match.obs_id);
        // Looked up among all placed stars, not the shown ones, so a match keeps its line when its
        // star is fainter than the magnitude limit.
        const auto star = cache.by_hr.find(match.cat_id);
        // A match may outlive its observation or its catalogue star; it is then skipped.
        if (!obs || star == cache.by_hr.end()) continue;
        const PlacedStar& placed = cache.placed[star->second];
        if (!placed.mapped) continue;
        const ImVec2 o = CanvasImageToScreen(origin, s, obs->x, obs->y);
        const ImVec2 p = CanvasImageToScreen(origin, s, placed.x, placed.y);
        draw_list->AddLine(o, p, line, 1.5f);
        const float dx = p.x - o.x;
        const float dy = p.y - o.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        // The head is 9 pixels long, so shorter lines go without one. The test also keeps a zero
        // length out of the division.
        if (length > 12.0f) Arrowhead(draw_list, p, ImVec2(dx / length, dy / length), 9.0f, 5.0f, line);
        draw_list->AddCircle(p, 5.0f, ring, 0, 1.5f);
        if (residuals) draw_list->AddLine(o, p, residual, 1.0f);
    }
}

void DrawDashes(ImDrawList* draw_list, ImVec2 from, ImVec2 to, ImU32 colour) {
    const float dx = to.x - from.x;
    const float dy = to.y - from.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negation so that a NaN length is turned away along with short ones.
    if (!(length > 3.0f)) return;
    const ImVec2 u(dx / length, dy / length);
    // Dashes of 6 pixels start every 12, and a last piece of 3 pixels or less is dropped. A length
    // of 20 gives dashes at 0 to 6 and 12 to 18; the next would start at 24 and the loop ends.
    for (float t = 0.0f; length > t + 3.0f; t += 12.0f) {
        const float end = std::min(length, t + 6.0f);
        draw_list->AddLine(ImVec2(from.x + t * u.x, from.y + t * u.y), ImVec2(from.x + end * u.x, from.y + end * u.y),
                           colour, 1.5f);
    }
}

}  // namespace

bool RefreshCanvasCache(CanvasCache& cache, const CalibrationPageState& s) {
    if (Current(cache, s)) {
        // The projection still holds, so only the choice of stars is redone, and only when the
        // limit changed or the stars were just placed again.
        if (!cache.shown_valid || !SameBits(cache.shown_mag, s.max_catalog_mag)) {
            cache.shown.clear();
            // Stays at -99 when no star passes the filter.
            cache.faintest = -99.0f;
            for (std::size_t i = 0; i < s.catalog_stars.size(); ++i) {
                const PlacedStar& p = cache.placed[i];
                const float vmag = s.catalog_stars[i].vmag;
                if (vmag > s.max_catalog_mag || !p.mapped || !RetainedOnCanvas(s, p.x, p.y)) continue;
                cache.shown.push_back(i);
                cache.faintest = std::max(cache.faintest, vmag);
            }
            cache.shown_mag = s.max_catalog_mag;
            cache.shown_valid = true;
        }
        // False even after refiltering: only a new projection counts as a remake.
        return false;
    }
    // Has to be set before the call to itself further down, because Current refuses a cache that
    // is not valid.
    cache.valid = true;
    cache.width = s.width;
    cache.height = s.height;
    cache.pointing = s.solution.pointing;
    cache.distortion = s.solution.distortion;
    cache.context = s.proj_ctx;
    cache.star_keys.clear();
    cache.placed.clear();
    cache.by_hr.clear();
    // cache.pointing holds the session's own value, kept for comparison; the stars are projected
    // with this frame pointing instead.
    cache.frame = FramePointing(s);
    for (std::size_t i = 0; i < s.catalog_stars.size(); ++i) {
        const CatalogStar& star = s.catalog_stars[i];
        cache.star_keys.push_back(CachedStarKey{star.hr, star.ra_rad, star.dec_rad, star.vmag});
        PlacedStar p;
        p.mapped = CanvasSkyToImage(cache.frame, s, star.ra_rad, star.dec_rad, p.x, p.y);
        // Stored even when the star did not map, so that placed[i] always belongs to
        // catalog_stars[i].
        cache.placed.push_back(p);
        // emplace does not overwrite, so the first of several entries with the same hr wins.
        cache.by_hr.emplace(star.hr, i);
    }
    cache.shown_valid = false;
    // Only marked here; the grid is rebuilt when it is next displayed.
    cache.grid_valid = false;
    // The keys now equal the session's bit for bit, so this call takes the first branch, fills the
    // shown list and goes no deeper.
    RefreshCanvasCache(cache, s);
    return true;
}

// Needs a cache refreshed for this same catalogue, since the indexes in `shown` are used
// unchecked. The markers point at the stars' names inside the session and are rebuilt each frame.
void CachedCanvasStars(CanvasCache& cache, const CalibrationPageState& s, ImVec2 origin) {
    cache.canvas_stars.clear();
    for (const std::size_t i : cache.shown) {
        const CatalogStar& star = s.catalog_stars[i];
        const ImVec2 p = CanvasImageToScreen(origin, s, cache.placed[i].x, cache.placed[i].y);
        cache.canvas_stars.push_back(CanvasStar{star.hr, p.x, p.y, &star.name, star.ra_rad, star.dec_rad, star.vmag});
    }
}

bool CanvasScreenToImage(ImVec2 origin, const CalibrationPageState& s, int image_width, int image_height, ImVec2 screen,
                         double& x, double& y) {
    if (!(s.zoom > 0.0f)) return false;
    // Inverts the drawing transform. With the origin at 10, a pan of 20 and a zoom of 2, screen x
    // 130 gives (130 - 10 - 20) / 2 = 50. Both coordinates are written even when the point turns
    // out to lie outside the image.
    x = static_cast<double>((screen.x - origin.x - s.pan_x) / s.zoom);
    y = static_cast<double>((screen.y - origin.y - s.pan_y) / s.zoom);
    return x >= 0.0 && x < image_width && y >= 0.0 && y < image_height;
}

bool DrawSkyFitCanvas(CalibrationPage& page, float canvas_width, float canvas_height, CanvasClick& out) {
    out = CanvasClick{};
    CalibrationPageState& s = page.session;
    const Image& image = page.image_rgb;
    if (IsImageEmpty(image)) {
        ImGui::TextDisabled("No image loaded.");
        return false;
    }
    const int W = ImageWidth(image);
    const int H = ImageHeight(image);
    const ImTextureID texture = SessionTexture(page);

    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 canvas_max(origin.x + canvas_width, origin.y + canvas_height);
    bool hovered = false;
    // The size is held to at least 1 pixel so that a collapsed panel still yields a button with an
    // area.
    CanvasButton("##skyfit_canvas", origin, ImVec2(std::max(canvas_width, 1.0f), std::max(canvas_height, 1.0f)), true,
                 hovered);
    // Markers may stick out of the canvas; they must not widen the region.
    const ImVec2 content_max = window->DC.CursorMaxPos;
    const ImVec2 after_canvas = ImGui::GetCursorScreenPos();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 mouse = io.MousePos;

    // The request stays pending until image and canvas both have a size. A 1600 x 900 image in an
    // 800 x 600 canvas gets the smaller ratio, 0.5, and is centred with a pan of 0 and 75.
    if (s.fit_view_request && W >= 1 && H >= 1 && canvas_width > 0.0f && canvas_height > 0.0f) {
        s.zoom = std::clamp(std::min(canvas_height / H, canvas_width / W), kMinZoom, kMaxZoom);
        s.pan_x = (canvas_width - s.zoom * W) * 0.5f;
        s.pan_y = (canvas_height - s.zoom * H) * 0.5f;
        s.fit_view_request = false;
    }

    draw_list->AddRectFilled(origin, canvas_max, Rgba(8, 12, 24, 255));
    const ImVec2 image_min(origin.x + s.pan_x, origin.y + s.pan_y);
    draw_list->AddImage(texture, image_min, ImVec2(image_min.x + s.zoom * W, image_min.y + s.zoom * H));

    if (hovered) {
        double ax = 0.0;
        double ay = 0.0;
        if (io.MouseWheel != 0.0f) {
            // The image point under the mouse is taken with the old zoom, and the pan is then
            // solved so that it stays there. With the mouse 110 from the origin, pan 10 and zoom
            // 1, the point is 100; at zoom 1.1 the pan becomes 0. Beside the image the pan is
            // kept, so the image grows from its top left corner.
            const bool anchored = CanvasScreenToImage(origin, s, W, H, mouse, ax, ay);
            s.zoom = std::clamp(s.zoom * (io.MouseWheel > 0.0f ? 1.1f : 0.9f), kMinZoom, kMaxZoom);
            if (anchored) {
                s.pan_x = (mouse.x - origin.x) - static_cast<float>(ax) * s.zoom;
                s.pan_y = (mouse.y - origin.y) - static_cast<float>(ay) * s.zoom;
            }
        }
        // Worked out again because zoom and pan may just have changed; outside the image the hover
        // position stays at -1.
        if (CanvasScreenToImage(origin, s, W, H, mouse, ax, ay)) {
            out.hover_x = ax;
            out.hover_y = ay;
        }
    }

    const bool ready = s.has_initial_guess || s.solution.converged;
    CanvasCache& cache = page.canvas;
    if (ready) RefreshCanvasCache(cache, s);
    // Emptied even when the catalogue is hidden, because the nearest-star search and
    // DrawCatalogMarkers below read this list regardless.
    cache.canvas_stars.clear();
    if (s.show_catalog && ready) CachedCanvasStars(cache, s, origin);
    if (s.show_matches && ready) DrawMatchVectors(cache, s, origin, draw_list);

    s.highlight_cat_hr = -1;
    const StarObservation* waiting = s.match_mode == 1 ? FindObservation(s, s.match_obs_id) : nullptr;
    ImVec2 waiting_at;
    ImVec2 nearest;
    if (waiting && !cache.canvas_stars.empty()) {
        waiting_at = CanvasImageToScreen(origin, s, waiting->x, waiting->y);
        float best = 0.0f;
        for (const CanvasStar& star : cache.canvas_stars) {
            const float dx = star.screen_x - waiting_at.x;
            const float dy = star.screen_y - waiting_at.y;
            const float d2 = dx * dx + dy * dy;
            // A negative highlight means that no candidate has been taken yet. Squared distances
            // order the stars just as well without a root, and a tie keeps the earlier star.
            if (s.highlight_cat_hr < 0 || d2 < best) {
                best = d2;
                s.highlight_cat_hr = star.hr;
                nearest = ImVec2(star.screen_x, star.screen_y);
            }
        }
    }

    if (s.show_grid && ready) {
        // The grid is kept in image coordinates, so zooming and panning do not call for a rebuild.
        if (!cache.grid_valid) {
            BuildGridPoints(s, cache.frame, cache.grid);
            cache.grid_valid = true;
        }
        DrawGridPolyline(cache.grid.data(), cache.grid.size(), s, origin, draw_list);
    }

    MarkerContext markers;
    markers.canvas_min = origin;
    markers.canvas_max = canvas_max;
    markers.canvas_hovered = hovered;
    markers.mouse = mouse;
    markers.matching = s.match_mode == 1;
    markers.highlight_cat_hr = s.highlight_cat_hr;
    markers.draw_list = draw_list;
    markers.clicked_cat_id = &out.clicked_cat_id;
    markers.clicked_obs_id = &out.clicked_obs_id;
    markers.delete_obs_id = &out.delete_obs_id;
    // What is drawn later lies on top: catalogue markers while an observation waits for its star,
    // observation markers otherwise.
    if (markers.matching) {
        DrawObservationMarkers(s, markers);
        DrawCatalogMarkers(cache.canvas_stars, cache.faintest, markers);
    } else {
        DrawCatalogMarkers(cache.canvas_stars, cache.faintest, markers);
        DrawObservationMarkers(s, markers);
    }
    ImGui::SetCursorScreenPos(after_canvas);
    window->DC.CursorMaxPos = content_max;

    // Has to follow the marker drawing, which sets obs_right_clicked; a right click on an
    // observation does not start a pan.
    if (hovered && (ImGui::IsMouseClicked(ImGuiMouseButton_Middle) ||
                    (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && !markers.obs_right_clicked))) {
        s.panning = true;
        s.pan_start_mouse_x = mouse.x;
        s.pan_start_mouse_y = mouse.y;
        s.pan_start_x = s.pan_x;
        s.pan_start_y = s.pan_y;
    }
    if (s.panning) {
        // Not tied to hovering, so a drag continues beyond the canvas edge until both buttons are
        // up.
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Middle) && !ImGui::IsMouseDown(ImGuiMouseButton_Right)) {
            s.panning = false;
        } else {
            // Measured from where the drag began and not added up per frame, so rounding does not
            // accumulate.
            s.pan_x = s.pan_start_x + (mouse.x - s.pan_start_mouse_x);
            s.pan_y = s.pan_start_y + (mouse.y - s.pan_start_mouse_y);
        }
    }

    if (s.match_mode == 1) {
        if (const StarObservation* obs = FindObservation(s, s.match_obs_id)) {
            const ImVec2 p = CanvasImageToScreen(origin, s, obs->x, obs->y);
            draw_list->AddLine(p, mouse, Rgba(255, 180, 60, 200), 2.0f);
            const float dx = mouse.x - p.x;
            const float dy = mouse.y - p.y;
            const float length = std::sqrt(dx * dx + dy * dy);
            if (length > 20.0f)
                Arrowhead(draw_list, mouse, ImVec2(dx / length, dy / length), 10.0f, 6.0f, Rgba(255, 180, 60, 220));
            draw_list->AddText(ImVec2(p.x + 10.0f, p.y - 20.0f), Rgba(255, 220, 100, 255),
                               s.highlight_cat_hr >= 0 ? "Enter = match highlighted star" : "click catalog star");
            // waiting_at and nearest were filled above only if a star was highlighted, which this
            // condition ensures.
            if (waiting && s.highlight_cat_hr >= 0)
                DrawDashes(draw_list, waiting_at, nearest, Rgba(120, 255, 120, 220));
        }
    }

    // A right click away from the observations abandons the match; the same click has also started
    // a pan above.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right) && s.match_mode == 1 && !markers.obs_right_clicked) {
        s.match_mode = 0;
        s.match_obs_id = -1;
    }

    if (hovered && !markers.cat_clicked && !markers.obs_clicked && ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        // For a click beside the image click_x and click_y are still written, so callers must go
        // by clicked_in_image.
        out.clicked_in_image = CanvasScreenToImage(origin, s, W, H, mouse, out.click_x, out.click_y);
    }
    return out.clicked_in_image;
}
