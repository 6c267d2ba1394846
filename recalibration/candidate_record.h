#pragma once
// A processed event as its night's candidate row, and a stored qualified row
// as the night consensus reads it.
#include <cstdint>
#include <string>

#include "recalibration/event_recalibration_task.h"
#include "recalibration/night_consensus_candidate.h"
#include "store/recalibration_records.h"

// `override_reason` nonzero rejects whatever the solve said. Qualified rows
// carry the solution (with the base's root fingerprint) and the details.
CameraAutoCalibrationCandidate BuildCandidateRecord(const EventRecalibrationTask& task, const CalibrationSnapshot& base,
                                                    int32_t night_id, const EventRecalibrationProcessResult& result,
                                                    RecalibrationReason override_reason);

// Throws when the solution text cannot be read strictly or has no string
// "root_fingerprint".
NightConsensusCandidate MakeNightConsensusCandidate(const CameraAutoCalibrationCandidate& row);
