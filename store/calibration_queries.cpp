// Read-only queries over the stored calibrations.
#include "store/database.h"
#include "store/schema.h"

namespace {

// Works for stars and matches alike because both tables have a calibration_id column. No order is
// requested, so callers must not rely on the order of the rows.
sql::Query ByCalibration(int32_t calibrationId) {
    sql::Query q;
    q.where = "\"calibration_id\" = ?";
    q.args = {calibrationId};
    return q;
}

}  // namespace

CameraCalibration DataBase::GetCalibration(int32_t id) {
    return storage_->Get(CameraCalibrationTable(), id);
}

std::vector<CameraCalibrationStar> DataBase::GetCalibrationStars(int32_t calibrationId) {
    return storage_->GetAll(CameraCalibrationStarTable(), ByCalibration(calibrationId));
}

std::vector<CameraCalibrationMatch> DataBase::GetCalibrationMatches(int32_t calibrationId) {
    return storage_->GetAll(CameraCalibrationMatchTable(), ByCalibration(calibrationId));
}

// Highest id first and without a limit. Imported, automatic and pending calibrations are returned
// together, since the camera is the one filter.
std::vector<CameraCalibration> DataBase::GetCameraCalibrations(int32_t cameraId) {
    sql::Query q;
    q.where = "\"camera_id\" = ?";
    q.args = {cameraId};
    q.orderBy = "\"id\" DESC";
    return storage_->GetAll(CameraCalibrationTable(), q);
}
