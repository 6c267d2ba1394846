#pragma once
// The caption drawn on event pictures and clip frames: station, camera and
// local time, white with a dark outline in the bottom-left corner.
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/image.h"

struct AppConfig;

// "<station> <tag> YYYY-MM-DD HH:MM:SS.mmm" in the computer's local time.
// Throws fmt::format_error "time_t value out of range" for an unconvertible time.
std::string OverlayText(const AppConfig* config, const std::string& tag, double t);

// Code points of NUL-terminated UTF-8; broken sequences are dropped.
std::vector<uint32_t> DecodeUtf8(const char* text);

// Draws one line of text at the bottom of 8-bit gray (channels 1) or BGR
// (channels 3) pixels. False when nothing could be laid out.
bool DrawOverlayText(uint8_t* pixels, int stride, int width, int height, int channels, const char* text);

// Gray8 and Bgr24 images only; other formats are left untouched.
void DrawOverlayTextOnImage(Image& image, const std::string& text);

// The overlay face: the installed WenQuanYi Zen Hei collection, face 0.
const char* OverlayFontPath();
