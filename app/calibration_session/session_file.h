#pragma once
// The calibration page's session as a JSON file ("skyfit_debug_session",
// version 2), so that a session can be examined and taken up again. The file
// names its image by path and holds no pixels. Both run on the interface
// thread.
#include <cstdint>
#include <string>

#include "app/calibration_session/calibration_page_state.h"

// Writes the session to `path`, replacing the file as a whole; on false the
// old file is as it was. The session is never changed.
bool ExportDebugSession(const CalibrationPageState& session, const std::string& path, std::string* error);

// Replaces the session's content with the file's. On false the session is as
// it was.
bool ImportDebugSession(CalibrationPageState& session, const std::string& path, std::string* error);

// The first star of the view whose hr is `id`; null when none.
const CatalogStar* FindCatalogStar(CatalogView view, std::int32_t id);
