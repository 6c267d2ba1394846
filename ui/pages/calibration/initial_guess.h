#pragma once
// The "Catalog" and "Initial Guess" sections: which catalogue stars are
// projected, and the pointing guessed from field of view, azimuth and
// elevation.
struct CalibrationPage;
struct CalibrationPageState;

// Kept between frames: the camera whose stored guess was last taken over
// (-2 before the first frame, so that "no camera" counts as a change too).
struct GuessSection {
    int last_camera_id = -2;
};

void DrawCatalogSection(CalibrationPage& page);
void DrawInitialGuessSection(CalibrationPage& page);

// The actions behind the buttons, each reporting in the status line.
// "Load FOV Stars": the catalogue stars around the current pointing.
void LoadFovStars(CalibrationPageState& s);
// "Apply & Load Stars": the guess becomes the pointing, its stars are loaded
// and the selected camera keeps the guess in its configuration and row.
void ApplyInitialGuess(CalibrationPageState& s);
// "Update Time Only (Verify)": the stars for the current time around the
// pointing carried to it; measured stars and matches start over.
void UpdateTimeOnly(CalibrationPageState& s);
// Takes the selected camera's stored guess when the camera changed and no
// guess was applied yet.
void TakeCameraGuess(GuessSection& guess, CalibrationPageState& s);
