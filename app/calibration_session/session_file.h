#pragma once
// The calibration page's session as a JSON file ("skyfit_debug_session",
// version 2), so that a session can be examined and taken up again. The file
// names its image by path and holds no pixels. Both run on the interface
// thread.
#include <cstdint>
#include <string>
#include <vector>

#include "app/calibration_session/calibration_page_state.h"

// Writes the session to `path`, replacing the file as a whole; on false the
// old file is as it was. The session is never changed.
bool ExportDebugSession(const CalibrationPageState& session, const std::string& path, std::string* error);

// A session file as read, before a session takes it.
struct DebugSessionFile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    double image_time = 0.0;
    std::string source;
    float mag_limit = 0.0f;
    double radius_deg = 0.0;
    double fov_deg = 0.0;
    double az_deg = 0.0;
    double el_deg = 0.0;
    double obs_time = 0.0;
    bool has_guess = false;
    ProjectionContext context;
    SkyFitSolution solution;
    std::vector<StarObservation> observations;
    std::vector<CatalogStar> stars;
    std::vector<StarMatch> matches;
    std::vector<StarResidual> residuals;
    std::int32_t next_obs_id = 1;
    std::int32_t next_match_number = 1;
    bool has_camera = false;
    std::int32_t camera_id = -1;
};

// Reads the file into `file`; on false `file` is as it was.
bool ReadDebugSession(const std::string& path, DebugSessionFile& file, std::string* error);

// Replaces the session's content with the file's: the image, stars, matches,
// solution, site and guess; the texture is redrawn and the view fitted again.
// The status stays; the camera choice follows the file's camera when that
// camera is running.
void AdoptDebugSession(DebugSessionFile&& file, CalibrationPageState& session);

// ReadDebugSession, then AdoptDebugSession. On false the session is as it was.
bool ImportDebugSession(CalibrationPageState& session, const std::string& path, std::string* error);

// The first star of the view whose hr is `id`; null when none.
const CatalogStar* FindCatalogStar(CatalogView view, std::int32_t id);
