#pragma once
// The one process-wide configuration (row of table "config" plus the
// station and the cameras).
#include <cstdint>
#include <string>
#include <vector>

#include "records/camera_config.h"
#include "records/station_cfg.h"

// Memory-monitor settings; sizes in MiB, times in milliseconds and seconds.
struct MemoryMonitorSettings {
    bool enable = true;
    int32_t interval = 1000;
    int32_t rss_warn = 1536;
    int32_t rss_critical = 2048;
    int32_t swap_warn = 128;
    int32_t growth_warn = 200;
    int32_t growth_window = 30;
    int32_t log_cooldown = 30;
};

struct AppConfig {
    int32_t id = -1;
    std::string data;
    std::string skyfit_solver_type;
    std::string classifier_type;
    std::string classifier_options = "{}";
    std::string video_reader_type;
    std::string video_reader_options = "{}";
    std::string skyfit_solver_options = "{}";
    float detConf = 0.55f;
    float showerMaxRadiantSepDeg = 7.5f;
    float showerScoreHeightWeight = 0.1f;
    bool overlayWatermark = true;
    float font_scale = 0.0f;  // 0 or less: automatic
    std::string filedet_mask;
    std::string storage_layout = "yyyymmdd";
    std::string storage_subdir_format = "YYYY/YYYYMM/YYYYMMDD";
    MemoryMonitorSettings memmon;
    StationCfg station;
    std::vector<CameraConfig> cameras;
    std::string plugin_dir;  // empty: the executable's folder
};
