#pragma once
// The "Catalog" and "Initial Guess" sections: which catalogue stars are
// projected, and the pointing guessed from field of view, azimuth and
// elevation.
struct CalibrationPage;

// Kept between frames: the camera whose stored guess was last taken over.
struct GuessSection {};

void DrawCatalogSection(CalibrationPage& page);
void DrawInitialGuessSection(CalibrationPage& page);
