/*
 * Maps each record type to its database table: column names, member pointers, defaults, keys,
 * indexes and a uniqueness rule. A Make function builds one typed table, and an accessor keeps it
 * in a function-local static, so it is built at the first call and the same object is returned
 * afterwards. SchemaTables collects pointers to the untyped part, def, of those objects.
 * InitStorage opens a storage on a path and does not use the tables itself. A new table therefore
 * needs a Make function, an accessor and an entry in SchemaTables.
 */
#include "store/schema.h"

namespace {

using sql::Table;

// The options columns default to "{}", the text StoreCanonicalOptions returns for anything but a
// JSON object, so an untouched option and an unusable one look the same once canonicalised.
// storage_layout and storage_subdir_format write their date patterns in different letter case, and
// each keeps its own form.
Table<AppConfig> MakeConfigTable() {
    using R = AppConfig;
    Table<R> t("config");
    // Key takes a name and a member but no default; each further call adds one column. The quoted
    // names are those in the database files, so a member can be renamed freely, while a changed
    // text no longer matches the column in existing files.
    t.Key("id", &R::id)
        .Column("data", &R::data, "")
        .Column("detConf", &R::detConf, 0.5f)
        .Column("showerMaxRadiantSepDeg", &R::showerMaxRadiantSepDeg, 7.5f)
        .Column("showerScoreHeightWeight", &R::showerScoreHeightWeight, 0.1f)
        .Column("font_scale", &R::font_scale, 0.0f)
        .Column("filedet_mask", &R::filedet_mask, "")
        .Column("storage_layout", &R::storage_layout, "yyyymmdd")
        .Column("storage_subdir_format", &R::storage_subdir_format, "YYYY/YYYYMM/YYYYMMDD")
        .Column("skyfit_solver_type", &R::skyfit_solver_type, "")
        .Column("classifier_type", &R::classifier_type, "")
        .Column("classifier_options", &R::classifier_options, "{}")
        .Column("video_reader_type", &R::video_reader_type, "")
        .Column("video_reader_options", &R::video_reader_options, "{}")
        .Column("skyfit_solver_options", &R::skyfit_solver_options, "{}")
        .Column("overlayWatermark", &R::overlayWatermark, true);
    return t;
}

// A row holding these defaults describes latitude 0, longitude 0 and offset 0, which passes the
// range tests of UsableStation. NightKey then computes a night for that place instead of treating
// the station as unset.
Table<StationCfg> MakeStationTable() {
    using R = StationCfg;
    Table<R> t("station");
    // The offset is in hours and may be fractional: NightKey multiplies it by 3600, so 5.5 shifts
    // local time by 19800 seconds.
    t.Key("id", &R::id)
        .Column("name", &R::name, "")
        .Column("longitude", &R::longitude, 0.0f)
        .Column("latitude", &R::latitude, 0.0f)
        .Column("altitude", &R::altitude, 0.0f)
        .Column("utcoffset", &R::utcoffset, 0.0f);
    return t;
}

// Plain settings are bound to members directly, while the autoRecalibration columns go through
// getter and setter pairs, so loading or saving one of them runs code of CameraConfig. A new
// setting of that kind needs both functions before it can be listed.
Table<CameraConfig> MakeCameraTable() {
    using R = CameraConfig;
    // Columns whose default is the record's take it from there; the others
    // keep the default older files were written with.
    const CameraConfig kDefaults;
    Table<R> t("camera");
    // Changing an initialiser in CameraConfig also changes the column default of exposureMs, but
    // not that of brightThreshold, which stays 35 until edited here. The column ingleThd holds the
    // member singleThd: the names differ, and hand-written SQL has to use the column's spelling.
    t.Key("id", &R::id)
        .Column("type", &R::type, 0)  // an integer literal on a TEXT column, as older files have it
        .Column("device", &R::device, "")
        .Column("exposureAuto", &R::exposureAuto, kDefaults.exposureAuto)
        .Column("exposureMs", &R::exposureMs, kDefaults.exposureMs)
        .Column("gainAuto", &R::gainAuto, kDefaults.gainAuto)
        .Column("gain", &R::gain, kDefaults.gain)
        .Column("ingleThd", &R::singleThd, kDefaults.singleThd)
        .Column("denoise", &R::denoise, kDefaults.denoise)
        .Column("maxDetSize", &R::maxDetSize, kDefaults.maxDetSize)
        .Column("brightThreshold", &R::brightThreshold, 35)
        .Column("regionWidthThresh", &R::regionWidthThresh, 3)
        .Column("objectsLimit", &R::objectsLimit, kDefaults.objectsLimit)
        .Column("motionChainLimit", &R::motionChainLimit, kDefaults.motionChainLimit)
        .Column("motionChainHeadingTol", &R::motionChainHeadingTol, kDefaults.motionChainHeadingTol)
        .Column("skip", &R::skip, 0)
        .Column("speedLimit", &R::speedLimit, 20.0f)
        .Column("minLength", &R::minLength, kDefaults.minLength)
        .Column("timeLimit", &R::timeLimit, 7.0f)
        .Column("linkAngleThresh", &R::linkAngleThresh, kDefaults.linkAngleThresh)
        .Column("downscale", &R::downscale, 1.0f)
        .Column("mask", &R::mask, "")
        .Column("dark", &R::dark, "")
        .Column("flat", &R::flat, "")
        .Column("camera_plugin_options", &R::camera_plugin_options, "{}")
        .Column("detector_options", &R::detector_options, "{}")
        .Column("video_exporter_options", &R::video_exporter_options, "{}")
        .Column("outDir", &R::outDir, "")
        .Column("layout", &R::layout, "")
        .Column("subdir_format", &R::subdir_format, "")
        .Column("name", &R::name, "")
        .Column("timeDelay", &R::timeDelay, kDefaults.timeDelay)
        .Column("color", &R::color, true)
        .Column("bufferTime", &R::bufferTime, kDefaults.bufferTime)
        .Column("strictConnectivity", &R::strictConnectivity, false)
        .Column("minAspectRatio", &R::minAspectRatio, kDefaults.minAspectRatio)
        .Column("accumFrames", &R::accumFrames, 1)
        .Column("adaptiveThreshK", &R::adaptiveThreshK, kDefaults.adaptiveThreshK)
        .Column("maxDeviationRatio", &R::maxDeviationRatio, kDefaults.maxDeviationRatio)
        .Column("accumBeforeBinarize", &R::accumBeforeBinarize, kDefaults.accumBeforeBinarize)
        .Column("bboxDominance", &R::bboxDominance, kDefaults.bboxDominance)
        .Column("bboxMinRatio", &R::bboxMinRatio, kDefaults.bboxMinRatio)
        .Column("monotonicMaxBacktrack", &R::monotonicMaxBacktrack, kDefaults.monotonicMaxBacktrack)
        .Column("speedCVMax", &R::speedCVMax, kDefaults.speedCVMax)
        .Column("persistenceAngleTol", &R::persistenceAngleTol, kDefaults.persistenceAngleTol)
        .Column("hitAccumIncrement", &R::hitAccumIncrement, kDefaults.hitAccumIncrement)
        .Column("hitAccumDecay", &R::hitAccumDecay, kDefaults.hitAccumDecay)
        .Column("hitAccumDecayInterval", &R::hitAccumDecayInterval, kDefaults.hitAccumDecayInterval)
        .Column("hitSuppressThreshold", &R::hitSuppressThreshold, kDefaults.hitSuppressThreshold)
        .Column("calibEnabled", &R::calibEnabled, kDefaults.calibEnabled)
        .Column("activeCalibrationId", &R::activeCalibrationId, kDefaults.activeCalibrationId)
        .Column("calibModel", &R::calibModel, "")
        .Column("calibRmsPx", &R::calibRmsPx, kDefaults.calibRmsPx)
        .Column("calibCenterRa", &R::calibCenterRa, kDefaults.calibCenterRa)
        .Column("calibCenterDec", &R::calibCenterDec, kDefaults.calibCenterDec)
        .Column("calibRollDeg", &R::calibRollDeg, kDefaults.calibRollDeg)
        .Column("calibScaleX", &R::calibScaleX, kDefaults.calibScaleX)
        .Column("calibScaleY", &R::calibScaleY, kDefaults.calibScaleY)
        .Column("fovHorizDeg", &R::fovHorizDeg, kDefaults.fovHorizDeg)
        .Column("fovVertDeg", &R::fovVertDeg, kDefaults.fovVertDeg)
        .Column("azimuthDeg", &R::azimuthDeg, kDefaults.azimuthDeg)
        .Column("elevationDeg", &R::elevationDeg, kDefaults.elevationDeg)
        .Column("detector_type", &R::detector_type, "")
        .Column("video_exporter_type", &R::video_exporter_type, "")
        .Accessor("autoRecalibrationEnabled", &R::GetAutoRecalibrationEnabled, &R::SetAutoRecalibrationEnabled, false)
        .Accessor("autoRecalibrationMinStars", &R::GetAutoRecalibrationMinStars, &R::SetAutoRecalibrationMinStars, 20)
        .Accessor("autoRecalibrationMinInliers", &R::GetAutoRecalibrationMinInliers, &R::SetAutoRecalibrationMinInliers,
                  15)
        .Accessor("autoRecalibrationMinInlierRatio", &R::GetAutoRecalibrationMinInlierRatio,
                  &R::SetAutoRecalibrationMinInlierRatio, 0.6)
        .Accessor("autoRecalibrationMinGridCells", &R::GetAutoRecalibrationMinGridCells,
                  &R::SetAutoRecalibrationMinGridCells, 4)
        .Accessor("autoRecalibrationInitialRadiusPx", &R::GetAutoRecalibrationInitialRadiusPx,
                  &R::SetAutoRecalibrationInitialRadiusPx, 12.0)
        .Accessor("autoRecalibrationFinalRadiusPx", &R::GetAutoRecalibrationFinalRadiusPx,
                  &R::SetAutoRecalibrationFinalRadiusPx, 4.0)
        .Accessor("autoRecalibrationMinImprovement", &R::GetAutoRecalibrationMinImprovement,
                  &R::SetAutoRecalibrationMinImprovement, 0.1)
        .Accessor("autoRecalibrationMaxCenterShiftPx", &R::GetAutoRecalibrationMaxCenterShiftPx,
                  &R::SetAutoRecalibrationMaxCenterShiftPx, 20.0)
        .Accessor("autoRecalibrationMaxEdgeShiftPx", &R::GetAutoRecalibrationMaxEdgeShiftPx,
                  &R::SetAutoRecalibrationMaxEdgeShiftPx, 20.0)
        .Accessor("autoRecalibrationMaxMaskedFraction", &R::GetAutoRecalibrationMaxMaskedFraction,
                  &R::SetAutoRecalibrationMaxMaskedFraction, 0.2)
        .Accessor("autoRecalibrationMinCandidates", &R::GetAutoRecalibrationMinCandidates,
                  &R::SetAutoRecalibrationMinCandidates, 3)
        .Accessor("autoRecalibrationMinSpanMinutes", &R::GetAutoRecalibrationMinSpanMinutes,
                  &R::SetAutoRecalibrationMinSpanMinutes, 10)
        .Accessor("autoRecalibrationClusterRadiusPx", &R::GetAutoRecalibrationClusterRadiusPx,
                  &R::SetAutoRecalibrationClusterRadiusPx, 3.0)
        .Accessor("autoRecalibrationClusterMajority", &R::GetAutoRecalibrationClusterMajority,
                  &R::SetAutoRecalibrationClusterMajority, 0.6)
        .Accessor("autoRecalibrationQueueCapacity", &R::GetAutoRecalibrationQueueCapacity,
                  &R::SetAutoRecalibrationQueueCapacity, 2)
        .Column("daytimeDetect", &R::daytimeDetect, false);
    // The autoRecalibration columns take literal defaults, so other initial values in CameraConfig
    // do not reach the schema. They are independent numbers here: nothing ties the final radius of
    // 4.0 to the initial one of 12.0, or the 15 inliers to the 20 stars.
    return t;
}

// The magnitude defaults to 99.0; zero is an ordinary stellar magnitude and would look like a
// measured one. showerState and showerIauNo default to -1. The remaining figures default to zero,
// so a zero in them does not tell an absent value from a real one.
Table<MeteorRecord> MakeMeteorTable() {
    using R = MeteorRecord;
    Table<R> t("meteor");
    // The column group shares its name with an SQL keyword, so hand-written statements must put it
    // in quotes.
    t.Key("id", &R::id)
        .Column("camid", &R::camid, 0)
        .Column("type", &R::type, 0)
        .Column("eventTime", &R::eventTime, 0.0)
        .Column("duration", &R::duration, 0.0)
        .Column("group", &R::group, 0)
        .Column("beginX", &R::beginX, 0)
        .Column("beginY", &R::beginY, 0)
        .Column("endX", &R::endX, 0)
        .Column("endY", &R::endY, 0)
        .Column("beginRa", &R::beginRa, 0.0)
        .Column("beginDec", &R::beginDec, 0.0)
        .Column("endRa", &R::endRa, 0.0)
        .Column("endDec", &R::endDec, 0.0)
        .Column("showerState", &R::showerState, -1)
        .Column("showerIauNo", &R::showerIauNo, -1)
        .Column("showerCode", &R::showerCode, "")
        .Column("showerScore", &R::showerScore, 0.0)
        .Column("showerSol", &R::showerSol, 0.0)
        .Column("showerRadiantSep", &R::showerRadiantSep, 0.0)
        .Column("showerRadiantRa", &R::showerRadiantRa, 0.0)
        .Column("showerRadiantDec", &R::showerRadiantDec, 0.0)
        .Column("pixelSpeed", &R::pixelSpeed, 0.0)
        .Column("speed", &R::speed, 0.0)
        .Column("magnitude", &R::magnitude, 99.0)
        .Column("picture", &R::picture, "")
        .Column("video", &R::video, "")
        .Column("thumbnail", &R::thumbnail, "")
        // Every query on this table selects a time window; the statistics
        // walk these instead of the wide rows.
        .Index("meteor_eventTime", {"eventTime"})
        .Index("meteor_shower_eventTime", {"showerState", "showerIauNo", "showerCode", "eventTime"});
    // An index on several columns is searched from its first column onwards. A plain time window
    // therefore needs meteor_eventTime, while the second index serves a fixed shower state, number
    // and code followed by a time range; putting eventTime first in it would lose that. A query
    // that reads just those four columns can be answered without touching the table rows.
    return t;
}

Table<MeteorTypeRow> MakeMeteorTypeTable() {
    Table<MeteorTypeRow> t("meteorType");
    t.Key("id", &MeteorTypeRow::id).Column("type", &MeteorTypeRow::type, "");
    return t;
}

// The key is the meteor's own id, not a separate one, so a meteor has at most one row here and the
// writer must supply meteor_id.
Table<MeteorExtra> MakeMeteorExtraTable() {
    using R = MeteorExtra;
    Table<R> t("meteorExtra");
    // The default label is -1, which leaves 0 free as a real label; a rectangle of four zeros has
    // no area.
    t.Key("meteor_id", &R::meteor_id)
        .Column("rect_left", &R::rect_left, 0)
        .Column("rect_top", &R::rect_top, 0)
        .Column("rect_right", &R::rect_right, 0)
        .Column("rect_bottom", &R::rect_bottom, 0)
        .Column("yolo_label", &R::yolo_label, -1)
        .Column("yolo_conf", &R::yolo_conf, 0.0f)
        .Column("yolo_time", &R::yolo_time, 0.0);
    return t;
}

// ReadBaseCalibrationSolution starts from these columns. The defaults 0.001 for vignetting_coeff
// and 1.0 for gamma_est equal the initial values in PromotionSolution, so a row left at its
// defaults agrees with a fresh solution in these terms; change them together.
Table<CameraCalibration> MakeCameraCalibrationTable() {
    using R = CameraCalibration;
    Table<R> t("cameraCalibration");
    // roll_deg is stored in degrees and becomes radians on reading. photom_valid is an integer,
    // and any value other than 0 reads as true.
    t.Key("id", &R::id)
        .Column("camera_id", &R::camera_id, -1)
        .Column("model", &R::model, "")
        .Column("rms_px", &R::rms_px, 0.0)
        .Column("rms_arcsec", &R::rms_arcsec, 0.0)
        .Column("center_ra", &R::center_ra, 0.0)
        .Column("center_dec", &R::center_dec, 0.0)
        .Column("roll_deg", &R::roll_deg, 0.0)
        .Column("scale_x", &R::scale_x, 0.0)
        .Column("scale_y", &R::scale_y, 0.0)
        .Column("ref_time", &R::ref_time, 0.0)
        .Column("inliers", &R::inliers, 0)
        .Column("total", &R::total, 0)
        .Column("params_json", &R::params_json, "")
        .Column("created_at", &R::created_at, "")
        .Column("mag_lev", &R::mag_lev, 0.0)
        .Column("vignetting_coeff", &R::vignetting_coeff, 0.001)
        .Column("mag_lev_stddev", &R::mag_lev_stddev, 0.0)
        .Column("gamma_est", &R::gamma_est, 1.0)
        .Column("color_term", &R::color_term, 0.0)
        .Column("photom_valid", &R::photom_valid, 0)
        .Column("auto_generated", &R::auto_generated, 0)
        .Column("parent_calibration_id", &R::parent_calibration_id, -1)
        .Column("root_fingerprint", &R::root_fingerprint, "")
        .Column("source_kind", &R::source_kind, "")
        .Column("source_event_id", &R::source_event_id, -1)
        .Column("source_image_path", &R::source_image_path, "")
        .Column("image_width", &R::image_width, 0)
        .Column("image_height", &R::image_height, 0)
        .Column("quality_json", &R::quality_json, "");
    return t;
}

// obs_id numbers a star within its calibration, whereas id identifies the row in the whole table.
// The same obs_id can thus occur under many values of calibration_id.
Table<CameraCalibrationStar> MakeCameraCalibrationStarTable() {
    using R = CameraCalibrationStar;
    Table<R> t("cameraCalibrationStar");
    // manual defaults to 1 here, but ReadCandidateObservations sets it to false when the payload
    // omits it, so a candidate's star and a row left to the column default differ in this flag.
    t.Key("id", &R::id)
        .Column("calibration_id", &R::calibration_id, -1)
        .Column("obs_id", &R::obs_id, -1)
        .Column("x", &R::x, 0.0)
        .Column("y", &R::y, 0.0)
        .Column("raw_x", &R::raw_x, 0.0)
        .Column("raw_y", &R::raw_y, 0.0)
        .Column("flux", &R::flux, 0.0)
        .Column("fwhm", &R::fwhm, 0.0)
        .Column("snr", &R::snr, 0.0)
        .Column("manual", &R::manual, 1)
        .Column("locked", &R::locked, 0)
        .Column("quality", &R::quality, 0.0f);
    return t;
}

// A match joins a star to a catalogue entry: obs_id together with calibration_id names the star,
// since obs_id alone can repeat between calibrations. The weight of 1.0 is also what
// ReadCandidateMatches fills in when a payload has none.
Table<CameraCalibrationMatch> MakeCameraCalibrationMatchTable() {
    using R = CameraCalibrationMatch;
    Table<R> t("cameraCalibrationMatch");
    t.Key("id", &R::id)
        .Column("calibration_id", &R::calibration_id, -1)
        .Column("obs_id", &R::obs_id, -1)
        .Column("catalog_id", &R::catalog_id, -1)
        .Column("weight", &R::weight, 1.0)
        .Column("residual_dx", &R::residual_dx, 0.0)
        .Column("residual_dy", &R::residual_dy, 0.0)
        .Column("residual_px", &R::residual_px, 0.0)
        .Column("residual_arcsec", &R::residual_arcsec, 0.0);
    return t;
}

// Keyed by camera_id instead of an id of its own, which is what limits a camera to one row. The
// three calibration ids default to -1, as in the record, so a new row names no calibration until
// they are set.
Table<CameraCalibrationState> MakeCameraCalibrationStateTable() {
    using R = CameraCalibrationState;
    Table<R> t("camera_calibration_state");
    t.Key("camera_id", &R::camera_id)
        .Column("active_calibration_id", &R::active_calibration_id, -1)
        .Column("previous_calibration_id", &R::previous_calibration_id, -1)
        .Column("pending_calibration_id", &R::pending_calibration_id, -1)
        .Column("root_fingerprint", &R::root_fingerprint, "")
        .Column("incarnation_id", &R::incarnation_id, "")
        .Column("updated_at", &R::updated_at, "");
    return t;
}

Table<CameraAutoCalibrationNight> MakeNightTable() {
    using R = CameraAutoCalibrationNight;
    Table<R> t("camera_auto_calibration_night");
    // The Unique rule makes a second insert for the same camera, incarnation and night fail, so a
    // writer has to find and update the existing row. Two incarnations of one camera may share a
    // night_key. The empty key that NightKey gives outside the night is a value like any other to
    // this rule.
    t.Key("id", &R::id)
        .Column("camera_id", &R::camera_id, -1)
        .Column("camera_incarnation_id", &R::camera_incarnation_id, "")
        .Column("night_key", &R::night_key, "")
        .Column("base_calibration_id", &R::base_calibration_id, -1)
        .Column("root_fingerprint", &R::root_fingerprint, "")
        .Column("state", &R::state, "Collecting")
        .Column("started_at", &R::started_at, 0.0)
        .Column("ended_at", &R::ended_at, 0.0)
        .Column("processed_count", &R::processed_count, 0)
        .Column("qualified_count", &R::qualified_count, 0)
        .Column("rejected_count", &R::rejected_count, 0)
        .Column("queue_drop_count", &R::queue_drop_count, 0)
        .Column("selected_candidate_id", &R::selected_candidate_id, -1)
        .Column("promoted_calibration_id", &R::promoted_calibration_id, -1)
        .Column("final_reason", &R::final_reason, "")
        .Column("solver_type", &R::solver_type, "")
        .Column("solver_api_minor", &R::solver_api_minor, 0)
        .Column("report_path", &R::report_path, "")
        .Column("report_status", &R::report_status, "")
        .Unique({"camera_id", "camera_incarnation_id", "night_key"});
    return t;
}

// Many candidates may belong to one night: night_id is an ordinary column and no Unique rule is
// declared, so a repeated event_id for a night is stored as another row. camera_id is kept as
// well, so a camera's candidates can be selected without the night table.
Table<CameraAutoCalibrationCandidate> MakeCandidateTable() {
    using R = CameraAutoCalibrationCandidate;
    Table<R> t("camera_auto_calibration_candidate");
    t.Key("id", &R::id)
        .Column("night_id", &R::night_id, -1)
        .Column("camera_id", &R::camera_id, -1)
        .Column("event_id", &R::event_id, -1)
        .Column("event_time", &R::event_time, 0.0)
        .Column("image_path", &R::image_path, "")
        .Column("image_width", &R::image_width, 0)
        .Column("image_height", &R::image_height, 0)
        .Column("masked_fraction", &R::masked_fraction, 0.0)
        .Column("background_median", &R::background_median, 0.0)
        .Column("background_mad", &R::background_mad, 0.0)
        .Column("saturated_fraction", &R::saturated_fraction, 0.0)
        .Column("detected_star_count", &R::detected_star_count, 0)
        .Column("match_count", &R::match_count, 0)
        .Column("inlier_count", &R::inlier_count, 0)
        .Column("inlier_ratio", &R::inlier_ratio, 0.0)
        .Column("grid_cell_count", &R::grid_cell_count, 0)
        .Column("base_validation_rms_px", &R::base_validation_rms_px, 0.0)
        .Column("train_rms_px", &R::train_rms_px, 0.0)
        .Column("validation_rms_px", &R::validation_rms_px, 0.0)
        .Column("validation_p90_px", &R::validation_p90_px, 0.0)
        .Column("validation_max_px", &R::validation_max_px, 0.0)
        .Column("center_shift_px", &R::center_shift_px, 0.0)
        .Column("edge_shift_px", &R::edge_shift_px, 0.0)
        .Column("cluster_id", &R::cluster_id, -1)
        .Column("rank_score", &R::rank_score, 0.0)
        .Column("status", &R::status, "")
        .Column("reject_reason", &R::reject_reason, "")
        .Column("solution_json", &R::solution_json, "")
        .Column("quality_json", &R::quality_json, "")
        .Column("details_json", &R::details_json, "")
        .Column("created_at", &R::created_at, "");
    return t;
}

}  // namespace

// C++ initialises a function-local static once, even when several threads call at the same moment,
// and keeps it until the program ends. The returned references, and the addresses SchemaTables
// takes, therefore stay valid while the program runs. A static at namespace scope could be used by
// another file's initialisers before it was built.
const Table<AppConfig>& ConfigTable() {
    static const auto t = MakeConfigTable();
    return t;
}
const Table<StationCfg>& StationTable() {
    static const auto t = MakeStationTable();
    return t;
}
// The first call also creates a CameraConfig to read its defaults from; later calls do not.
const Table<CameraConfig>& CameraTable() {
    static const auto t = MakeCameraTable();
    return t;
}
const Table<MeteorRecord>& MeteorTable() {
    static const auto t = MakeMeteorTable();
    return t;
}
const Table<MeteorTypeRow>& MeteorTypeTable() {
    static const auto t = MakeMeteorTypeTable();
    return t;
}
const Table<MeteorExtra>& MeteorExtraTable() {
    static const auto t = MakeMeteorExtraTable();
    return t;
}
const Table<CameraCalibration>& CameraCalibrationTable() {
    static const auto t = MakeCameraCalibrationTable();
    return t;
}
const Table<CameraCalibrationStar>& CameraCalibrationStarTable() {
    static const auto t = MakeCameraCalibrationStarTable();
    return t;
}
const Table<CameraCalibrationMatch>& CameraCalibrationMatchTable() {
    static const auto t = MakeCameraCalibrationMatchTable();
    return t;
}
const Table<CameraCalibrationState>& CameraCalibrationStateTable() {
    static const auto t = MakeCameraCalibrationStateTable();
    return t;
}
const Table<CameraAutoCalibrationNight>& CameraAutoCalibrationNightTable() {
    static const auto t = MakeNightTable();
    return t;
}
const Table<CameraAutoCalibrationCandidate>& CameraAutoCalibrationCandidateTable() {
    static const auto t = MakeCandidateTable();
    return t;
}

// The pointers are not owned and must not be deleted. A table left out of this list still has its
// accessor, but code that walks the list never sees it. The first call builds each table that no
// accessor has been asked for yet.
std::vector<const sql::TableDef*> SchemaTables() {
    return {&ConfigTable().def,
            &StationTable().def,
            &CameraTable().def,
            &MeteorTable().def,
            &MeteorTypeTable().def,
            &MeteorExtraTable().def,
            &CameraCalibrationTable().def,
            &CameraCalibrationStarTable().def,
            &CameraCalibrationMatchTable().def,
            &CameraCalibrationStateTable().def,
            &CameraAutoCalibrationNightTable().def,
            &CameraAutoCalibrationCandidateTable().def};
}

// Each call constructs a new Storage, owned by the caller, so two calls with one path give two
// separate objects. An exception from the constructor passes straight to the caller. The table
// list is not handed over here.
std::unique_ptr<sql::Storage> InitStorage(const std::string& path) {
    return std::make_unique<sql::Storage>(path);
}
