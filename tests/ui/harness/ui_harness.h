#pragma once
// A windowless ImGui for page tests: the interface's real fonts (atlas built
// once per process and shared) and theme, a settable UI clock and time zone,
// input through ImGuiIO as the GLFW back end gives it, and what the last
// frame drew read back: texts (glyphs mapped back through the atlas, so tests
// click by label), windows, popups, vertices, clipboard, texture uploads and
// texts without a translation.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/ui/harness/drawn_text.h"
#include "tests/ui/harness/recording_texture_gl.h"

class UiHarness {
public:
    // `language`: 0 English, 1 Chinese (the interface's UiLanguage).
    explicit UiHarness(ImVec2 display = ImVec2(1280, 800), int language = 0);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    // What each frame draws.
    void SetDraw(std::function<void()> draw) { draw_ = std::move(draw); }
    // Draws `body` inside one window covering the display, named "Test".
    void SetDrawInWindow(std::function<void()> body);

    void SetDisplaySize(ImVec2 size);
    void SetLanguage(int language);
    // The interface's font and style scale, as the Settings page's font
    // scale sets it (the glyphs are the scale-1 atlas, enlarged).
    void SetUiScale(float scale);
    // UI clock (ImGui::GetTime) seen by the next frame; frames advance it by
    // the frame step.
    void SetTime(double seconds);
    void SetFrameStep(float seconds);
    // TZ for this harness's life (restored after).
    void SetTimeZone(const char* tz);

    // Input, held until changed.
    void MoveMouse(ImVec2 at);
    void SetMouseButton(int button, bool down);
    void Wheel(float lines);
    void SetKey(int glfw_key, bool down);
    void SetShift(bool down);
    void SetCtrl(bool down);
    void TypeText(const char* utf8);

    // One frame: NewFrame, the draw function, Render.
    void Frame();
    void Frames(int count);
    // Press and release at `at` (two frames), then one more frame so that
    // what the click changed is drawn.
    void Click(ImVec2 at);
    // Clicks the centre of `text` as drawn in the last frame (see FindText);
    // false when it was not drawn.
    bool ClickText(const std::string& text);
    // A key pressed for one frame and released.
    void PressKey(int glfw_key);

    // The last frame's texts. FindText prefers a run equal to `text`, else one
    // containing it; among those the topmost (drawn last).
    const std::vector<TextRun>& Texts() const { return texts_; }
    std::optional<ImRect> FindText(const std::string& text) const;
    bool HasText(const std::string& text) const { return FindText(text).has_value(); }
    // As FindText, but only a run that was drawn whole: no character of it
    // cut by its clip rectangle (a window's edge, a scrolled region's edge).
    std::optional<ImRect> FindUnclippedText(const std::string& text) const;
    // The clip rectangle the first character of `text` (found as FindText
    // finds it) was drawn under: the edge a button around it must keep within.
    std::optional<ImRect> ClipRectOfText(const std::string& text) const;
    // Whether `text` can be brought into view: drawn whole and inside the
    // display, trying first as it is, then after each turn of the mouse wheel
    // (down) over the points of `scroll_at` in turn, `tries` turns at most.
    bool ScrollToUnclipped(const std::string& text, const std::vector<ImVec2>& scroll_at, int tries = 40);
    std::vector<ImRect> FindAllText(const std::string& text) const;

    bool WindowDrawn(const char* name_part) const;
    ImVec2 WindowSize(const char* name) const;
    bool AnyPopupOpen() const;
    // The rectangle of the innermost open popup.
    std::optional<ImRect> TopPopupRect() const;
    // Runs that are exactly `text`, in drawing order.
    std::vector<ImRect> FindExactText(const std::string& text) const;
    // Vertices of exactly `colour` inside `area` in the last frame.
    int CountVertices(ImU32 colour, const ImRect& area) const;
    int CountVertices(ImU32 colour) const;

    std::string& Clipboard() { return clipboard_; }
    RecordingTextureGl& TextureCalls() { return texture_gl_; }
    const std::vector<std::string>& TrMisses() const;
    void ClearTrMisses();

private:
    void ReadBack();

    ImGuiContext* context_ = nullptr;
    std::function<void()> draw_;
    std::vector<TextRun> texts_;
    std::string clipboard_;
    RecordingTextureGl texture_gl_;
    std::optional<double> pending_time_;
    std::optional<std::string> saved_tz_;
    bool tz_changed_ = false;
    int saved_language_ = 0;
};
