#pragma once
// Screenshots of the real window on the virtual display: the interface's
// window, fonts and theme, the content drawn by the test, read back with
// glReadPixels and written to artifacts/ui/<name>_<en|zh>.png.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct GLFWwindow;

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;  // top row first
    int fallback_vertices = 0;       // glyphs drawn for characters the atlas lacks
    size_t distinct_colours = 0;
    std::string path;
};

// Sets the window's size and waits (briefly, bounded) until its frame buffer has it.
void ResizeRealWindow(GLFWwindow* window, int width, int height);

// Owns the main window for a test's lifetime, at 1280 x 720.
class RealWindow {
public:
    RealWindow();
    ~RealWindow();
    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;
    GLFWwindow* window() const { return window_; }

    // Draws `draw` inside a borderless window covering the viewport for a
    // few frames in `language` (0 English, 1 Chinese) and keeps the last;
    // with `ready`, goes on drawing until it holds (work of another thread).
    Screenshot Take(const std::string& name, int language, const std::function<void()>& draw,
                    const std::function<bool()>& ready = {});

    // Input for the virtual display, which has no pointer or keys of its own;
    // each draws `draw` as Take does. Clicks the centre of `text` as the last
    // frame drew it (false when it was not drawn).
    bool ClickText(const std::string& text, int language, const std::function<void()>& draw);
    // Types `ascii` one character a frame.
    void Type(const std::string& ascii, int language, const std::function<void()>& draw);

private:
    void Frame(int language, const std::function<void()>& draw);

    GLFWwindow* window_ = nullptr;
    float mouse_x_ = -1e30f;
    float mouse_y_ = -1e30f;
    bool mouse_down_ = false;
    char typed_ = 0;  // the next frame's character
};

// The interface's text of `key` in `language`, for finding it on a screenshot's frame.
std::string TextIn(int language, const char* key);

// Pixels closer than `tolerance` to (r, g, b) in every channel.
int CountPixelsNear(const Screenshot& shot, int r, int g, int b, int tolerance = 12);

// Fails on fallback glyphs or a frame of (almost) one colour.
::testing::AssertionResult LooksRight(const Screenshot& shot);
