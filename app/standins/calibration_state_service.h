#pragma once
// Stand-in for the calibration-state service of the event store.
#include <cstdint>
#include <mutex>
#include <string>

class DataBase;
struct CameraConfig;

struct CalibrationStateResult {
  int32_t status = 0;
  std::string reason;
};

class CalibrationStateService {
 public:
  CalibrationStateService(DataBase* database, std::mutex* database_mutex)
      : database_(database), database_mutex_(database_mutex) {}

  // Checks the arguments; the persistence is not built yet.
  void InvalidateCamera(CalibrationStateResult* result, int32_t camera_id, const std::string& reason,
                        double unix_time, const CameraConfig* replacement);

 private:
  DataBase* database_;
  std::mutex* database_mutex_;
};
