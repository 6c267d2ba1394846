#pragma once
// DataBase: the one object through which the program reaches vt.db. It has no
// lock of its own: callers hold DataBaseMutex around every call.
#include "records/app_config.h"
#include "records/meteor.h"
#include "store/calibration_records.h"
#include "store/meteor_rows.h"
#include "store/sql/storage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class DataBase {
public:
    // Opens (creating) the file, brings it to the current schema keeping every
    // row, and runs the recorded column repair when one is pending. Throws.
    explicit DataBase(const std::string& path);
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // Configuration, station and camera rows.
    bool LoadConfigRows(AppConfig& config);
    void SaveConfig(AppConfig& config);
    void UpsertStation(StationCfg& station);
    void InsertCamera(CameraConfig& camera);
    void UpdateCamera(const CameraConfig& camera);
    // As UpdateCamera, but the row keeps the calibration binding it holds:
    // activations and rollbacks switch it while the caller's copy may be
    // older. `camera` receives the stored binding.
    void UpdateCameraSettings(CameraConfig& camera);
    // Deletes the row of the camera's id.
    void RemoveCamera(const CameraConfig& camera);

    // Meteor events. Times are Unix seconds (UTC).
    std::vector<std::pair<int64_t, int64_t>> CountMeteorsByDay(int32_t from, int32_t to);
    std::vector<std::pair<int64_t, int64_t>> CountMeteorsByHour(int32_t from, int32_t to);
    std::vector<ShowerCount> CountMeteorsByShower(int32_t from, int32_t to);
    int32_t CountCameraMeteors(int32_t from, int32_t to, int32_t cameraId);
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> GetMeteorsInRange(int32_t from, int32_t to,
                                                                                   int32_t page, int32_t pageSize);
    // The newest `limit` listed events in [from, to], newest first.
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> GetNewestMeteors(int32_t from, int32_t to,
                                                                                  int32_t limit);
    // Rows whose files are all gone (found at start): kept, but no longer
    // listed by GetMeteorsInRange.
    void KeepOutOfLists(const std::vector<int32_t>& ids);
    std::vector<MeteorTrackRow> GetMeteorTracks(int32_t from, int32_t to);
    std::unordered_map<int32_t, MeteorExtra> GetMeteorExtras(const std::vector<int32_t>& ids);
    bool UpsertMeteorExtra(const MeteorExtra& extra);
    // Whether the event's meteor row exists.
    bool IsMeteorStored(int32_t id);
    int32_t MaxMeteorId();
    // The highest event id that any row names: events, recalibration
    // candidates and calibrations made from an event; -1 when none does. A
    // new event's id stays above it, so no row ever names two events.
    // Throws the storage's error.
    int32_t HighestMeteorId();
    // Deletes the event's two rows in one transaction, then its files; only
    // files inside one of `roots` (the data folder, the camera's output
    // folder) are removed. True when the event's row was deleted.
    bool DeleteMeteorEvent(int32_t id, const std::vector<std::filesystem::path>& roots);
    // As above, with the stored data folder and the "data" folder beside the
    // database file as the roots.
    bool DeleteMeteorEvent(int32_t id);
    // As DeleteMeteorEvent(id), telling an event that is not stored (any
    // more) from a failed delete.
    enum class DeleteResult { kDeleted, kNoSuchEvent, kFailed };
    DeleteResult DeleteMeteorEventChecked(int32_t id);
    // The same, also removing files inside `extra_roots` (file detection's folders).
    DeleteResult DeleteMeteorEventChecked(int32_t id, const std::vector<std::filesystem::path>& extra_roots);

    // Stored calibrations.
    CameraCalibration GetCalibration(int32_t id);
    std::vector<CameraCalibrationStar> GetCalibrationStars(int32_t calibrationId);
    std::vector<CameraCalibrationMatch> GetCalibrationMatches(int32_t calibrationId);
    std::vector<CameraCalibration> GetCameraCalibrations(int32_t cameraId);

    // The storage itself, for the services that write the calibration tables.
    sql::Storage& Storage() { return *storage_; }

private:
    sql::Query ListedMeteorsQuery(int32_t from, int32_t to) const;
    std::vector<std::shared_ptr<Simd::Motion::Detector::Meteor>> ListedMeteors(const sql::Query& q);
    DeleteResult DeleteEvent(int32_t id, const std::vector<std::filesystem::path>& roots);
    std::unique_ptr<sql::Storage> storage_;
    std::vector<int32_t> unlisted_;
};
