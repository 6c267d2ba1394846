#pragma once
// Everything the Calibration page keeps between frames: the session record
// and what each section keeps beside it. One instance lives for the interface
// and is released by the interface's teardown.
#include <cstdint>

#include "app/calibration_session/calibration_page_state.h"
#include "imaging/image.h"
#include "ui/pages/calibration/autosolve_launcher.h"
#include "ui/pages/calibration/automatic_panel.h"
#include "ui/pages/calibration/config_fragment.h"
#include "ui/pages/calibration/initial_guess.h"
#include "ui/pages/calibration/session_sources.h"
#include "ui/pages/calibration/sky_canvas.h"

// The camera last seen at the page's camera index.
struct CameraChoiceSeen {
    int index = -1;
    int id = -1;  // -1: no camera was there
};

struct CalibrationPage {
    CalibrationPage() = default;
    // Frees the session texture; needs the GL context still current.
    ~CalibrationPage();
    CalibrationPage(const CalibrationPage&) = delete;
    CalibrationPage& operator=(const CalibrationPage&) = delete;

    CalibrationPageState session;
    Image image_bgr;           // the session image, blue-green-red
    Image image_gray;          // 8-bit copy for measuring stars and AutoSolve
    Image image_rgb;           // copy uploaded as the canvas texture
    bool initialised = false;  // the Manual tab's first frame has run
    // Bumped whenever the session image is replaced, so that work started on
    // one image (AutoSolve) is never applied to another.
    std::uint64_t image_generation = 0;
    CanvasCache canvas;
    SessionSources sources;
    GuessSection guess;
    AutoSolveLaunch autosolve;
    AutomaticPanel automatic;
    FragmentCache fragment;
    CameraChoiceSeen camera_seen;
};

// Page 6: automatic recalibration state and the manual calibration
// workbench, in two tabs; shown only with a calibration solver.
void DrawCalibrationPage(CalibrationPage& page);
