/*
 * Decides whether two records mean the same camera and moves a calibration binding between
 * records.
 */
#include "records/camera_config.h"

bool CameraConfig::SameCamera(const CameraConfig& other) const {
    // Two stored ids settle it alone: ids 3 and 4 are different cameras even under one name.
    if (id >= 0 && other.id >= 0) return id == other.id;
    if (!name.empty() && name == other.name) return true;
    if (!device.empty() && device == other.device) return true;
    return false;
}

void CameraConfig::TakeCalibrationBinding(const CameraConfig& from) {
    calibEnabled = from.calibEnabled;
    activeCalibrationId = from.activeCalibrationId;
    calibModel = from.calibModel;
    calibRmsPx = from.calibRmsPx;
    calibCenterRa = from.calibCenterRa;
    calibCenterDec = from.calibCenterDec;
    calibRollDeg = from.calibRollDeg;
    calibScaleX = from.calibScaleX;
    calibScaleY = from.calibScaleY;
}
