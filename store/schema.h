#pragma once
// The storage definition of vt.db: twelve tables, each bound to its row record.
#include "records/app_config.h"
#include "records/meteor.h"
#include "store/calibration_records.h"
#include "store/meteor_rows.h"
#include "store/recalibration_records.h"
#include "store/sql/storage.h"

#include <memory>
#include <string>
#include <vector>

using MeteorRecord = Simd::Motion::Detector::Meteor;

const sql::Table<AppConfig>& ConfigTable();
const sql::Table<StationCfg>& StationTable();
const sql::Table<CameraConfig>& CameraTable();
const sql::Table<MeteorRecord>& MeteorTable();
const sql::Table<MeteorTypeRow>& MeteorTypeTable();
const sql::Table<MeteorExtra>& MeteorExtraTable();
const sql::Table<CameraCalibration>& CameraCalibrationTable();
const sql::Table<CameraCalibrationStar>& CameraCalibrationStarTable();
const sql::Table<CameraCalibrationMatch>& CameraCalibrationMatchTable();
const sql::Table<CameraCalibrationState>& CameraCalibrationStateTable();
const sql::Table<CameraAutoCalibrationNight>& CameraAutoCalibrationNightTable();
const sql::Table<CameraAutoCalibrationCandidate>& CameraAutoCalibrationCandidateTable();

// The twelve tables in declared order; synchronisation walks it backwards.
std::vector<const sql::TableDef*> SchemaTables();

// Builds the storage bound to the file at path; opens nothing.
std::unique_ptr<sql::Storage> InitStorage(const std::string& path);
