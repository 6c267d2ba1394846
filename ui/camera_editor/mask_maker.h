#pragma once
// The "Mask" row and the Mask Maker window: a detection mask painted with a
// circular brush over a frame captured from the camera, saved as a PNG.
#include <cstdint>
#include <string>

#include "imaging/image.h"
#include "records/camera_config.h"

struct MaskMakerState {
    bool openRequest = false;
    std::string cameraKey;  // name "|" device the images belong to
    Image mask;             // Gray8: 0 masked, 255 detect
    Image reference;        // Rgb24 picture under the mask
    std::string loadedMaskPath;
    std::string statusText;
    bool statusOk = true;
    bool paintBlack = true;
    bool showReference = true;
    int brushRadius = 30;
    float overlayAlpha = 0.4f;
    uint32_t canvasTexture = 0;
    Image canvasPicture;  // refilled every frame the canvas is drawn
};

// The value cell of the "Mask" row; "Make" is left out in the file-detection
// layout (no live camera there).
void DrawMaskMaker(MaskMakerState& state, char* maskBuffer, CameraConfig& config, bool fileDetectionLayout);
// Draws the window while it is open; called once per editor frame.
void DrawMaskMakerPopup(MaskMakerState& state, CameraConfig& config, char* maskBuffer);

// "Make": capture a reference, load `config.mask` when it names another
// file, and size both images alike.
void MakeMaskImages(MaskMakerState& state, const CameraConfig& config);
// The canvas picture (Rgb24): the mask tinted red over the reference, or the
// mask alone in black and white.
bool BuildMaskCanvasPicture(const MaskMakerState& state, Image& picture, std::string* error);
// Writes the mask to `chosenPath` (".png" appended unless it ends so) through
// a temporary file; on success `config.mask`, the buffer and the loaded path
// name it.
void SaveMaskImage(MaskMakerState& state, CameraConfig& config, char* maskBuffer, std::string chosenPath);
