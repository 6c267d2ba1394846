#pragma once
// The session image as a GL texture for the canvas: uploaded again after
// every new image, deleted with the page.
#include <imgui.h>

struct CalibrationPage;

// The texture of the session's RGB image, uploaded first when the image
// changed; 0 while there is no image.
ImTextureID SessionTexture(CalibrationPage& page);
// Deletes the texture; the next SessionTexture makes a new one.
void ReleaseSessionTexture(CalibrationPage& page);
