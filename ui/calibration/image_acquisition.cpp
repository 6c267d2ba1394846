/*
 * Setting and opening an image report failure, capturing does nothing, and neither the page nor
 * the error text is touched.
 */
#include "ui/calibration/image_acquisition.h"

// Stand-ins until image acquisition lands.
bool SetSessionImage(CalibrationPage&, Image, std::string*) {
    return false;
}
bool OpenImageFile(CalibrationPage&, const std::string&) {
    return false;
}
void CaptureLiveFrame(CalibrationPage&) {}
