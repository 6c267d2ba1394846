/*
 * Ties the session texture's lifetime to the page, releasing it on destruction.
 */
#include "ui/calibration/calibration_page.h"

#include "ui/calibration/session_texture.h"

CalibrationPage::~CalibrationPage() {
    ReleaseSessionTexture(*this);
}
