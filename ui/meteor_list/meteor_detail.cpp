/*
 * Draws a meteor's preview with its marked rectangle and buttons, and plays its video through the
 * same texture. Playback has no thread here: each DrawDetail call first lets AdvanceVideo read one
 * frame if it is due, so the drawing rate caps the video rate. Buttons and keys change the
 * playback state in MeteorListState, and the next call acts on it. Rectangles are kept in picture
 * pixels and scaled to the screen only when drawn.
 */
#include "ui/meteor_list/meteor_detail.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/published_app_config.h"
#include "imaging/image_helpers.h"
#include "ui/meteor_list/meteor_preview.h"
#include "ui/meteor_list/meteor_rows.h"
#include "ui/imgui_compat.h"
#include "ui/translation.h"

namespace {

constexpr const char* kPlayGlyph = "\xef\x81\x8b";    // U+F04B
constexpr const char* kPauseGlyph = "\xef\x81\x8c";   // U+F04C
constexpr const char* kStepGlyph = "\xef\x81\xa1";    // U+F061
constexpr const char* kDeleteGlyph = "\xef\x80\x94";  // U+F014

bool IsRegular(const std::string& path) {
    // With an error_code, a missing or unreadable path gives false instead of an exception.
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

bool VideoUsable(const MeteorListState& state) {
    return state.current && state.current->id >= 0 && HasPlayableVideo(state);
}

// Names the missing reader while the disabled Play is hovered.
void ShowPlaybackOffNote(const MeteorListState& state) {
    // Without this flag ImGui reports no hover for a disabled item.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    const std::string note = PlaybackOffNote(state);
    if (!note.empty()) ImGui::SetTooltip("%s", note.c_str());
}

void AdvanceVideo(MeteorListState& state) {
    if (!state.video_reader->IsOpen()) return;
    const double now = ImGui::GetTime();
    bool due = false;
    // At 25 fps a frame is due every 0.04 s. The time of reading is stored, not the ideal time, so
    // a slow interface slows the video down instead of skipping frames to catch up.
    if (state.playing && now - state.last_frame_time >= 1.0 / state.video_fps) {
        state.last_frame_time = now;
        due = true;
    }
    if (state.step_request) {
        // Consumed here, so one request reads one frame, also while playback is off.
        state.step_request = false;
        due = true;
    }
    if (!due) return;
    Image frame;
    // The end of the video and a read error are handled alike: the still picture comes back.
    if (state.video_reader->ReadFrame(frame) != VideoReaderClient::kFrame) {
        StopPreviewVideo(state);
        return;
    }
    state.preview_width = ImageWidth(frame);
    state.preview_height = ImageHeight(frame);
    if (!IsImageEmpty(frame)) UploadPreviewTexture(state, frame);
}

}  // namespace

// Takes the meteor's box when it has an area, else the span of its begin and end points with a
// 20-pixel margin, else the whole picture. A track from (100, 50) to (60, 90) spans 60, 50, 100,
// 90 and becomes 40, 30, 120, 110. The result is then limited to the picture, if its size is
// known.
Simd::Motion::Detector::MeteorRect MeteorCropRect(const Simd::Motion::Detector::Meteor& m, int w, int h) {
    Simd::Motion::Detector::MeteorRect r;
    if (m.box.right > m.box.left && m.box.bottom > m.box.top) {
        r = m.box;
    } else {
        r = Simd::Motion::Detector::MeteorRect{std::min(m.beginX, m.endX), std::min(m.beginY, m.endY),
                                               std::max(m.beginX, m.endX), std::max(m.beginY, m.endY)};
        if (r.right > r.left && r.bottom > r.top)
            r = Simd::Motion::Detector::MeteorRect{r.left - 20, r.top - 20, r.right + 20, r.bottom + 20};
        else
            r = Simd::Motion::Detector::MeteorRect{0, 0, w, h};
    }
    if (w > 0 && h > 0) {
        // Left and top go first, to w - 1 and h - 1 at most, so that the ranges for right and
        // bottom are never reversed, which std::clamp forbids. At least one pixel remains: with w
        // = 1920, left 1950 and right 1990 become 1919 and 1920.
        r.left = std::clamp<int64_t>(r.left, 0, w - 1);
        r.top = std::clamp<int64_t>(r.top, 0, h - 1);
        r.right = std::clamp<int64_t>(r.right, r.left + 1, w);
        r.bottom = std::clamp<int64_t>(r.bottom, r.top + 1, h);
    }
    return r;
}

// Prefers the classifier's stored box to the crop, but only with label 1, an area and some overlap
// with the crop. For a crop of 40, 30, 120, 110, a stored box of 60, 50, 100, 90 is used, while
// one of 200, 200, 260, 240 is passed over.
Simd::Motion::Detector::MeteorRect MeteorOverlayRect(const Simd::Motion::Detector::Meteor& m, const MeteorExtra* extra,
                                                     int w, int h) {
    const Simd::Motion::Detector::MeteorRect c = MeteorCropRect(m, w, h);
    if (!extra || extra->yolo_label != 1 || extra->rect_right <= extra->rect_left ||
        extra->rect_bottom <= extra->rect_top)
        return c;
    Simd::Motion::Detector::MeteorRect y{extra->rect_left, extra->rect_top, extra->rect_right, extra->rect_bottom};
    if (w > 0 && h > 0) {
        y.left = std::clamp<int64_t>(y.left, 0, w - 1);
        y.top = std::clamp<int64_t>(y.top, 0, h - 1);
        y.right = std::clamp<int64_t>(y.right, y.left + 1, w);
        y.bottom = std::clamp<int64_t>(y.bottom, y.top + 1, h);
    }
    // The crop can be empty only when the picture size is unknown; there is then nothing to
    // compare with.
    const bool c_set = c.right > c.left && c.bottom > c.top;
    // Boxes that merely touch, such as right 100 against left 100, do not overlap.
    const bool overlap = y.right > c.left && y.left < c.right && y.bottom > c.top && y.top < c.bottom;
    if (c_set && !overlap) return c;
    return y.right > y.left && y.bottom > y.top ? y : c;
}

void MeteorListState::ReloadPicture() {
    // Without a readable picture nothing is loaded here, and the texture is left as it is.
    if (current && IsRegular(current->picture))
        LoadPreviewPicture(current->picture, *this, preview_width, preview_height);
}

// Opens the video without starting it, so that a single step can use it too. The path is tested
// before the old video is closed, so a bad path leaves a running one alone.
bool OpenMeteorVideo(MeteorListState& state, const std::string& path) {
    if (!IsVideoReaderAvailable(state) || !IsRegular(path)) return false;
    state.playing = false;
    state.step_request = false;
    state.video_reader->Close();
    const std::shared_ptr<const AppConfig> config = ReadAppConfig();
    if (!state.video_reader->Open(path, config->video_reader_options, config->video_reader_type)) return false;
    // AdvanceVideo divides by this rate, so a reader that reports none must not leave it at zero.
    state.video_fps = state.video_reader->Fps() > 0 ? state.video_reader->Fps() : 25.0;
    state.preview_width = state.video_reader->Width();
    state.preview_height = state.video_reader->Height();
    state.last_frame_time = ImGui::GetTime();
    return true;
}

bool PlayPreviewVideo(MeteorListState& state) {
    // The test has to stay first, as state.current is dereferenced right after it.
    if (!HasPlayableVideo(state) || !OpenMeteorVideo(state, state.current->video)) return false;
    state.playing = true;
    state.last_frame_time = ImGui::GetTime();
    return true;
}

// Closes the reader instead of holding its position; PlayPreviewVideo opens the file anew.
void StopPreviewVideo(MeteorListState& state) {
    state.playing = false;
    state.step_request = false;
    state.video_reader->Close();
    state.ReloadPicture();
}

void DrawPlayPauseButton(MeteorListState& state) {
    ImGui::BeginDisabled(!HasPlayableVideo(state));
    if (state.playing) {
        if (ImGui::Button((std::string(kPauseGlyph) + " " + Tr("Pause")).c_str())) StopPreviewVideo(state);
    } else if (ImGui::Button((std::string(kPlayGlyph) + " " + Tr("Play")).c_str())) {
        PlayPreviewVideo(state);
    }
    ImGui::EndDisabled();
    // Has to follow the button directly, since it asks about the last item drawn.
    ShowPlaybackOffNote(state);
}

bool DrawDetail(MeteorListState& state, bool show_video_controls, bool show_delete) {
    // Comes first because it may replace the texture and the preview size used below.
    AdvanceVideo(state);
    // A zero width would be divided by below. The buttons are left out as well.
    if (state.preview_texture == 0 || state.preview_width == 0 || state.preview_height == 0) return false;
    const float a = ImGui::GetContentRegionAvail().x;
    // Fills the width and keeps the aspect ratio: 1920x1080 in a width of 960 is 540 high.
    const float shown_h = a * static_cast<float>(state.preview_height) / static_cast<float>(state.preview_width);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddImage(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(state.preview_texture)), p,
                   ImVec2(p.x + a, p.y + shown_h));

    if (state.current && !state.playing && !ImGui::GetIO().KeyCtrl) {
        const auto& m = *state.current;
        // A meteor without a row is looked up once, not in every frame.
        if (m.id >= 0 && !state.extras.count(m.id) && !state.extras_absent.count(m.id)) state.FetchExtra(m.id);
        // Searched after the fetch above, which may just have added the row.
        const auto it = m.id >= 0 ? state.extras.find(m.id) : state.extras.end();
        const MeteorExtra* extra = it == state.extras.end() ? nullptr : &it->second;
        const int label = extra ? extra->yolo_label : -1;
        const float conf = extra ? extra->yolo_conf : -1.0f;
        const Simd::Motion::Detector::MeteorRect r =
            MeteorOverlayRect(m, extra, state.preview_width, state.preview_height);
        // Green marks a positive verdict; yellow stands for a negative one and for none at all.
        const ImU32 box = label == 1 ? IM_COL32(34, 197, 94, 255) : IM_COL32(250, 204, 21, 255);
        const ImU32 text = label == 1 ? IM_COL32(34, 197, 94, 230) : IM_COL32(250, 204, 21, 230);
        if (r.right > r.left && r.bottom > r.top) {
            const float sx = a / static_cast<float>(state.preview_width);
            const float sy = shown_h / static_cast<float>(state.preview_height);
            const ImVec2 lt(p.x + static_cast<float>(r.left) * sx, p.y + static_cast<float>(r.top) * sy);
            const ImVec2 rb(p.x + static_cast<float>(r.right) * sx, p.y + static_cast<float>(r.bottom) * sy);
            draw->AddRect(lt, rb, box, 0.0f, 0, 2.0f);
            // -1 means there is no verdict to show, while a stored 0 is shown as 0.00.
            if (conf >= 0.0f) {
                char buf[64];
                // A translation must keep exactly one floating-point placeholder, as it serves as
                // the format string.
                std::snprintf(buf, sizeof buf, Tr("YOLO conf: %.2f"), conf);
                // The text stands above the box, or just inside it when it would rise over the
                // picture's top edge.
                float y = lt.y - ImGui::GetFontSize() - 2.0f;
                if (y < p.y) y = lt.y + 2.0f;
                draw->AddText(ImVec2(lt.x, y), text, buf);
            }
        }
    }
    // The draw list does not move the cursor; this reserves the picture's space so that the
    // buttons come below it.
    ImGui::Dummy(ImVec2(a, shown_h));

    bool controls_row = false;  // a button already stands under the picture
    if (show_video_controls) {
        const bool usable = VideoUsable(state);
        // Typing a "p" or "." into a field (the date's year) is not a command.
        auto pressed = [](int key) {
            return !ImGui::GetIO().WantTextInput && imgui_compat::IsGlfwKeyPressed(key, true);
        };
        controls_row = state.playing || usable;
        if (state.playing) {
            // The button is tested before the key because the call also draws it; the other way
            // round it would vanish in the frame of the key press.
            if (ImGui::Button(kPauseGlyph) || pressed(GLFW_KEY_ESCAPE)) StopPreviewVideo(state);
        } else if (usable && (ImGui::Button(kPlayGlyph) || pressed(GLFW_KEY_P))) {
            PlayPreviewVideo(state);
        }
        // `playing` is read again, as the branch above may have changed it; the step button is
        // left out once Play has started.
        if (!state.playing && usable) {
            ImGui::SameLine();
            const bool step = ImGui::Button((std::string(kStepGlyph) + "##step").c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", Tr("Next frame (.)"));
            if (step || pressed(GLFW_KEY_PERIOD)) {
                if (!state.video_reader->IsOpen()) OpenMeteorVideo(state, state.current->video);
                // The frame itself is read by AdvanceVideo in the next call. A video that failed
                // to open leaves no request behind.
                state.step_request = state.video_reader->IsOpen();
            }
        }
        if (!state.playing && !usable && state.current && state.current->id >= 0) {
            const std::string note = PlaybackOffNote(state);
            if (!note.empty()) ImGui::TextDisabled("%s", note.c_str());
        }
    }
    bool del = false;
    if (show_delete && state.current && state.current->id >= 0) {
        // Right-aligned under the picture by the button's own width, so no
        // font or scale cuts it; beside the video buttons when there are any.
        if (controls_row) ImGui::SameLine();
        const float width = ImGui::CalcTextSize(kDeleteGlyph).x + 2.0f * ImGui::GetStyle().FramePadding.x;
        // The zero limit keeps the button at the cursor when the remaining space is narrower than
        // the button.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
        // Only the click is reported; deleting is left to the caller.
        del = ImGui::Button(kDeleteGlyph);
    }
    return del;
}
