/*
 * Drives ImGui by hand for tests: setters write input straight into ImGuiIO, each frame runs
 * NewFrame, the stored draw function and Render, and the drawn text is then read back out of the
 * draw data. Lookups by text search that read-back, so they find nothing before the first frame
 * and do not see input set since the last one. Clicks, key presses and scrolling are built from
 * the setters with frames run in between. The constructor also sets process-wide state (UI
 * language, translation-miss hook, texture recorder) that the destructor restores or clears, so
 * two harnesses should not be alive at once.
 */
#include "tests/ui/harness/ui_harness.h"

#include <GLFW/glfw3.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ui/fonts.h"
#include "ui/theme.h"
#include "ui/translation.h"
#include "ui/ui_language.h"

namespace {

// Built once: loading the CJK font takes a while, and every harness draws
// with the same atlas.
ImFontAtlas* SharedAtlas() {
    // BuildFonts runs with a temporary context current, and the caller's context is put back
    // afterwards. ImGui does not own an atlas passed to CreateContext, so destroying a context
    // leaves this one alive for the next harness.
    static ImFontAtlas* atlas = [] {
        auto* built = new ImFontAtlas();
        ImGuiContext* previous = ImGui::GetCurrentContext();
        ImGuiContext* context = ImGui::CreateContext(built);
        ImGui::SetCurrentContext(context);
        BuildFonts(1.0f);
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
        return built;
    }();
    return atlas;
}

// The miss hook carries no user pointer, so misses go to one list for the whole process; the
// constructor empties it so that a harness starts without its predecessor's entries.
std::vector<std::string>& Misses() {
    static std::vector<std::string> misses;
    return misses;
}

void RecordMiss(const char* text) {
    Misses().emplace_back(text);
}

const char* GetClipboard(void* user) {
    return static_cast<std::string*>(user)->c_str();
}

// A null text empties the clipboard, since assigning a null pointer to a std::string is undefined.
void SetClipboard(void* user, const char* text) {
    *static_cast<std::string*>(user) = text ? text : "";
}

}  // namespace

UiHarness::UiHarness(ImVec2 display, int language) {
    saved_language_ = UiLanguage;
    UiLanguage = language;
    context_ = ImGui::CreateContext(SharedAtlas());
    // CreateContext does not reliably switch to the new context when another is current, so it is
    // selected before GetIO is used.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from loading or saving window layout and from writing a log file, so
    // one run cannot influence the next.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // ImGui keeps this pointer to a member, so the harness must stay at one address; copying is
    // deleted.
    io.ClipboardUserData = &clipboard_;
    io.GetClipboardTextFn = GetClipboard;
    io.SetClipboardTextFn = SetClipboard;
    // As the GLFW back end of 1.86 maps them.
    io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
    io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
    io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
    io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
    io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
    io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
    io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
    io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
    io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
    io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
    io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
    io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
    io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
    io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
    io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
    io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
    io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
    io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
    io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
    io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
    io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
    io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
    // ImGui's value for no mouse: nothing is hovered until MoveMouse is called.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ApplyTheme(1.0f);
    Misses().clear();
    SetTrMissHook(RecordMiss);
    SetTextureGl(&texture_gl_);
}

UiHarness::~UiHarness() {
    // The recorder is a member, so the global pointer to it is dropped before the member is
    // destroyed.
    SetTextureGl(nullptr);
    SetTrMissHook(nullptr);
    ImGui::DestroyContext(context_);
    UiLanguage = saved_language_;
    if (tz_changed_) {
        // An unset TZ is not the same as an empty one, so a variable that did not exist before is
        // removed rather than set to "".
        if (saved_tz_) {
            setenv("TZ", saved_tz_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
}

void UiHarness::SetDrawInWindow(std::function<void()> body) {
    // The display size is read inside the closure on every frame, so a later SetDisplaySize
    // resizes the window too.
    draw_ = [body = std::move(body)] {
        const ImGuiIO& io = ImGui::GetIO();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
    };
}

void UiHarness::SetDisplaySize(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
}

void UiHarness::SetLanguage(int language) {
    UiLanguage = language;
}

void UiHarness::SetUiScale(float scale) {
    ImGui::GetIO().FontGlobalScale = scale;
    ApplyTheme(scale);
}

void UiHarness::SetTime(double seconds) {
    pending_time_ = seconds;
}

void UiHarness::SetFrameStep(float seconds) {
    ImGui::GetIO().DeltaTime = seconds;
}

void UiHarness::SetTimeZone(const char* tz) {
    // Only the first call saves the old value; a second call would otherwise save the harness's
    // own zone as the one to restore.
    if (!tz_changed_) {
        const char* old = std::getenv("TZ");
        if (old) saved_tz_ = old;
        tz_changed_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
}

void UiHarness::MoveMouse(ImVec2 at) {
    ImGui::GetIO().MousePos = at;
}

void UiHarness::SetMouseButton(int button, bool down) {
    ImGui::GetIO().MouseDown[button] = down;
}

void UiHarness::Wheel(float lines) {
    // Turns add up until a frame uses them, and ImGui zeroes the wheel at the end of that frame.
    ImGui::GetIO().MouseWheel += lines;
}

void UiHarness::SetKey(int glfw_key, bool down) {
    // The GLFW code is the array index, so it must be a real key and not GLFW_KEY_UNKNOWN, which
    // is -1.
    ImGui::GetIO().KeysDown[glfw_key] = down;
    if (glfw_key == GLFW_KEY_LEFT_SHIFT || glfw_key == GLFW_KEY_RIGHT_SHIFT) SetShift(down);
    if (glfw_key == GLFW_KEY_LEFT_CONTROL || glfw_key == GLFW_KEY_RIGHT_CONTROL) SetCtrl(down);
}

void UiHarness::SetShift(bool down) {
    ImGui::GetIO().KeyShift = down;
}

void UiHarness::SetCtrl(bool down) {
    ImGui::GetIO().KeyCtrl = down;
}

void UiHarness::TypeText(const char* utf8) {
    // The characters wait for the next frame and are dropped at its end, so a text field must
    // already have the focus to receive them.
    ImGui::GetIO().AddInputCharactersUTF8(utf8);
}

void UiHarness::Frame() {
    ImGui::SetCurrentContext(context_);
    // Applied once. With a step of 1/60, SetTime(1000) stores about 999.983, and NewFrame brings
    // the clock to 1000; later frames simply add their step.
    if (pending_time_) {
        // NewFrame adds the step before anything reads the clock.
        context_->Time = *pending_time_ - ImGui::GetIO().DeltaTime;
        pending_time_.reset();
    }
    ImGui::NewFrame();
    if (draw_) draw_();
    ImGui::Render();
    ReadBack();
}

void UiHarness::Frames(int count) {
    for (int i = 0; i < count; ++i) Frame();
}

void UiHarness::Click(ImVec2 at) {
    MoveMouse(at);
    Frame();  // hover first, as a real pointer arrives before it presses
    SetMouseButton(0, true);
    // Press and release need a frame each: an ordinary button becomes active on the press and
    // reports the click on the release, and a change undone before NewFrame would go unseen.
    Frame();
    SetMouseButton(0, false);
    Frame();
    Frame();
}

bool UiHarness::ClickText(const std::string& text) {
    const auto box = FindText(text);
    if (!box) return false;
    Click(box->GetCenter());
    return true;
}

void UiHarness::PressKey(int glfw_key) {
    SetKey(glfw_key, true);
    Frame();
    SetKey(glfw_key, false);
    // The frame with the key up lets ImGui see the next press of the same key as a new one.
    Frame();
}

void UiHarness::ReadBack() {
    texts_ = ReadDrawnText(ImGui::GetDrawData(), ImGui::GetIO().Fonts->Fonts[0]);
}

std::vector<ImRect> UiHarness::FindAllText(const std::string& text) const {
    std::vector<ImRect> exact;
    std::vector<ImRect> inside;
    // Matching is done on code points, so positions count characters: "流星 second" is 9 long here
    // but 13 bytes in UTF-8.
    const std::u32string needle = Utf32(text);
    if (needle.empty()) return exact;
    for (const TextRun& run : texts_) {
        if (run.text == needle) {
            exact.push_back(run.Bounds(0, needle.size()));
            continue;
        }
        // Stepping by one finds overlapping matches too: "aa" in "aaa" gives positions 0 and 1.
        // Exact runs still come first in the result.
        for (size_t at = run.text.find(needle); at != std::u32string::npos; at = run.text.find(needle, at + 1))
            inside.push_back(run.Bounds(at, needle.size()));
    }
    exact.insert(exact.end(), inside.begin(), inside.end());
    return exact;
}

std::optional<ImRect> UiHarness::FindText(const std::string& text) const {
    const std::u32string needle = Utf32(text);
    std::optional<ImRect> exact;
    std::optional<ImRect> inside;
    if (needle.empty()) return exact;
    // Later runs overwrite earlier ones, which leaves the topmost match. An exact run wins even
    // when covered: with "Save" drawn before "Save as", looking for "Save" gives the first.
    for (const TextRun& run : texts_) {
        if (run.text == needle) {
            exact = run.Bounds(0, needle.size());
        } else {
            const size_t at = run.text.find(needle);
            if (at != std::u32string::npos) inside = run.Bounds(at, needle.size());
        }
    }
    return exact ? exact : inside;
}

std::optional<ImRect> UiHarness::FindUnclippedText(const std::string& text) const {
    const std::u32string needle = Utf32(text);
    if (needle.empty()) return std::nullopt;
    // A run that is the text itself first, as FindText does.
    for (const TextRun& run : texts_)
        if (run.text == needle && run.Unclipped(0, needle.size())) return run.Bounds(0, needle.size());
    // Tries every occurrence in a run, so a cut-off first one does not hide a whole one further
    // along.
    for (const TextRun& run : texts_)
        for (size_t at = run.text.find(needle); at != std::u32string::npos; at = run.text.find(needle, at + 1))
            if (run.Unclipped(at, needle.size())) return run.Bounds(at, needle.size());
    return std::nullopt;
}

std::optional<ImRect> UiHarness::ClipRectOfText(const std::string& text) const {
    const std::u32string needle = Utf32(text);
    if (needle.empty()) return std::nullopt;
    std::optional<ImRect> inside;
    for (const TextRun& run : texts_) {
        // `clips` is indexed by character like the text, so a run without any has nothing to
        // return.
        if (run.clips.empty()) continue;
        if (run.text == needle) return run.clips[0];
        const size_t at = run.text.find(needle);
        if (at != std::u32string::npos && !inside) inside = run.clips[at];
    }
    return inside;
}

bool UiHarness::ScrollToUnclipped(const std::string& text, const std::vector<ImVec2>& scroll_at, int tries) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const auto in_view = [&] {
        const std::optional<ImRect> box = FindUnclippedText(text);
        return box && box->Min.x >= 0 && box->Min.y >= 0 && box->Max.x <= display.x && box->Max.y <= display.y;
    };
    for (int i = 0; i < tries; ++i) {
        if (in_view()) return true;
        if (scroll_at.empty()) return false;
        // The wheel acts on what is under the mouse, hence the move first. With two points the
        // turns alternate between them: 0, 1, 0, 1.
        MoveMouse(scroll_at[static_cast<size_t>(i) % scroll_at.size()]);
        Wheel(-3.0f);
        Frames(2);
    }
    // The loop checks before each turn, so the result of the last turn is checked here; with
    // `tries` at 0 this is the only check.
    return in_view();
}

bool UiHarness::WindowDrawn(const char* name_part) const {
    // ImGui keeps windows in its list after they stop being drawn, so the frame number must match
    // as well as the name.
    for (ImGuiWindow* window : context_->Windows)
        if (std::strstr(window->Name, name_part) && window->LastFrameActive == context_->FrameCount) return true;
    return false;
}

ImVec2 UiHarness::WindowSize(const char* name) const {
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    return window ? window->Size : ImVec2(0, 0);
}

bool UiHarness::AnyPopupOpen() const {
    return ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
}

std::optional<ImRect> UiHarness::TopPopupRect() const {
    if (context_->OpenPopupStack.Size == 0) return std::nullopt;
    const ImGuiWindow* window = context_->OpenPopupStack.back().Window;
    // A popup that was opened but not yet drawn has no window.
    if (!window) return std::nullopt;
    return window->Rect();
}

std::vector<ImRect> UiHarness::FindExactText(const std::string& text) const {
    std::vector<ImRect> found;
    const std::u32string needle = Utf32(text);
    for (const TextRun& run : texts_)
        if (!needle.empty() && run.text == needle) found.push_back(run.Bounds(0, needle.size()));
    return found;
}

int UiHarness::CountVertices(ImU32 colour, const ImRect& area) const {
    const ImDrawData* data = ImGui::GetDrawData();
    int count = 0;
    // Draw data is null before the first Render, and the count is then 0. ImRect::Contains leaves
    // out the right and bottom edges: of a plain rectangle's four corners, an area of exactly the
    // same size counts only the top left.
    for (int l = 0; data && l < data->CmdListsCount; ++l)
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer)
            if (v.col == colour && area.Contains(v.pos)) ++count;
    return count;
}

int UiHarness::CountVertices(ImU32 colour) const {
    return CountVertices(colour, ImRect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX));
}

const std::vector<std::string>& UiHarness::TrMisses() const {
    return Misses();
}

void UiHarness::ClearTrMisses() {
    Misses().clear();
}
