// Configuration, station and camera rows.
#include "store/config_normalize.h"
#include "store/database.h"
#include "store/schema.h"
#include "records/options_text.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace {

// The lowest id is the one row the program reads and updates.
sql::Query FirstRow() {
    sql::Query q;
    q.orderBy = "\"id\"";
    q.limit = 1;
    return q;
}

int32_t NarrowId(int64_t rowid) {
    return static_cast<int32_t>(rowid);
}

// An options text that is not an options object is used as "{}" but kept in
// the row and the record, so the user can repair it; said once per load.
void LogRefusedOptionTexts(const CameraConfig& camera) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"camera_plugin_options", &camera.camera_plugin_options},
        {"detector_options", &camera.detector_options},
        {"video_exporter_options", &camera.video_exporter_options},
    };
    for (const auto& [key, text] : texts)
        if (std::string problem = OptionsTextProblem(*text); !problem.empty())
            spdlog::warn("Camera '{}' {} refused: {}; used as {{}}, the stored text is kept for repair", camera.name,
                         key, problem);
}

// The camera ids that rows still name: cameras, events, calibrations and
// calibration state. A deleted camera's rows keep its id.
constexpr const char* kHighestCameraIdSql =
    "SELECT MAX(v) FROM (SELECT MAX(\"id\") AS v FROM \"camera\""
    " UNION ALL SELECT MAX(\"camid\") FROM \"meteor\""
    " UNION ALL SELECT MAX(\"camera_id\") FROM \"cameraCalibration\""
    " UNION ALL SELECT MAX(\"camera_id\") FROM \"camera_calibration_state\""
    " UNION ALL SELECT MAX(\"camera_id\") FROM \"camera_auto_calibration_night\""
    " UNION ALL SELECT MAX(\"camera_id\") FROM \"camera_auto_calibration_candidate\")";

}  // namespace

bool DataBase::LoadConfigRows(AppConfig& config) {
    try {
        std::vector<AppConfig> rows = storage_->GetAll(ConfigTable(), FirstRow());
        if (!rows.empty()) {
            const AppConfig& row = rows.front();
            config.id = row.id;
            config.data = row.data;
            config.detConf = row.detConf;
            config.showerMaxRadiantSepDeg = row.showerMaxRadiantSepDeg;
            config.showerScoreHeightWeight = row.showerScoreHeightWeight;
            config.font_scale = row.font_scale;
            config.filedet_mask = row.filedet_mask;
            config.storage_layout = row.storage_layout;
            config.storage_subdir_format = row.storage_subdir_format;
            config.skyfit_solver_type = row.skyfit_solver_type;
            config.classifier_type = row.classifier_type;
            config.classifier_options = row.classifier_options;
            config.video_reader_type = row.video_reader_type;
            config.video_reader_options = row.video_reader_options;
            config.skyfit_solver_options = row.skyfit_solver_options;
            config.overlayWatermark = row.overlayWatermark;
        }
        std::vector<StationCfg> stations = storage_->GetAll(StationTable(), FirstRow());
        if (!stations.empty()) config.station = stations.front();

        sql::Query byId;
        byId.orderBy = "\"id\"";
        std::vector<CameraConfig> cameras = storage_->GetAll(CameraTable(), byId);
        config.cameras = std::move(cameras);
        for (CameraConfig& camera : config.cameras) {
            // Stored but not used in memory: event folders follow the global layout.
            camera.outDir.clear();
            camera.layout.clear();
            camera.subdir_format.clear();
            NormalizeCameraRecord(camera);
            LogRefusedOptionTexts(camera);
        }
        NormalizeConfigRecord(config);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("DataBase: {}: {}", "LoadConfigRows", e.what());
        return false;
    }
}

void DataBase::SaveConfig(AppConfig& config) {
    NormalizeConfigRecord(config);
    if (config.id >= 0) {
        storage_->Update(ConfigTable(), config);
        return;
    }
    // A record without a row while the table has one means the stored
    // configuration was never read: never add a second row beside it.
    if (!storage_->GetAll(ConfigTable(), FirstRow()).empty())
        throw std::runtime_error("configuration row exists but was not loaded; not saved");
    config.id = NarrowId(storage_->Insert(ConfigTable(), config));
}

void DataBase::UpsertStation(StationCfg& station) {
    if (station.id >= 0)
        storage_->Update(StationTable(), station);
    else
        station.id = NarrowId(storage_->Insert(StationTable(), station));
}

void DataBase::InsertCamera(CameraConfig& camera) {
    NormalizeCameraRecord(camera);
    // Ids are never given again: a new camera with a deleted one's id would
    // count, list and recalibrate with that camera's events.
    int64_t highest = 0;
    storage_->ForEachRow(kHighestCameraIdSql, {}, [&](SQLite::Statement& row) {
        if (!row.getColumn(0).isNull()) highest = std::max<int64_t>(highest, row.getColumn(0).getInt64());
    });
    if (highest >= std::numeric_limits<int32_t>::max()) throw std::runtime_error("no camera id left");
    CameraConfig stored = camera;
    stored.id = NarrowId(highest + 1);
    storage_->InsertWithKey(CameraTable(), stored);
    camera.id = stored.id;
}

void DataBase::UpdateCamera(const CameraConfig& camera) {
    CameraConfig copy = camera;
    NormalizeCameraRecord(copy);
    storage_->Update(CameraTable(), copy);
}

void DataBase::UpdateCameraSettings(CameraConfig& camera) {
    storage_->Transaction([&] {
        sql::Query q;
        q.where = "\"id\" = ?";
        q.args = {camera.id};
        std::vector<CameraConfig> stored = storage_->GetAll(CameraTable(), q);
        if (!stored.empty()) camera.TakeCalibrationBinding(stored.front());
        UpdateCamera(camera);
        return true;
    });
}

void DataBase::RemoveCamera(const CameraConfig& camera) {
    storage_->RemoveByKey(CameraTable().def, camera.id);
}
