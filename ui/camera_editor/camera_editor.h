#pragma once
// The one editor of a camera's settings: a tab bar over every CameraConfig
// field, drawn each frame inside a window or child the caller opened.
#include <atomic>
#include <cstddef>

#include "records/camera_config.h"

// Sizes of the caller's text buffers, terminator included.
constexpr size_t kCameraNameBufferSize = 1024;
constexpr size_t kCameraDeviceBufferSize = 2048;
constexpr size_t kCameraMaskBufferSize = 1024;

// Set by a page that loaded another record (or a fresh one) into its editor
// buffers; the editor consumes it at the start of its next frame.
extern std::atomic<bool> CameraEditorReset;

// Edits `record` in place; the buffers (kCamera*BufferSize bytes) belong to
// the caller and are written into the record when their field is left after
// an edit. `fileDetectionLayout` shows the four tabs of the File Detect page.
// `contentHeight` <= 0 means 16 font sizes. `nonFirstTabShown` (may be null)
// receives whether a tab other than the layout's first is open.
void DrawCameraConfigEditor(CameraConfig& record, char* nameBuffer, char* deviceBuffer, char* maskBuffer,
                            bool fileDetectionLayout, float contentHeight, bool* nonFirstTabShown);
