#pragma once
// The "Automatic" tab: each camera's automatic recalibration state and latest
// candidates, with cancel and rollback.
#include <map>
#include <string>
#include <vector>

#include "recalibration/event_recalibration_service.h"
#include "store/recalibration_records.h"

struct CalibrationPage;

// What the tab asks of the automatic recalibration service.
class RecalibrationPanelService {
public:
    virtual ~RecalibrationPanelService() = default;
    virtual EventRecalibrationStatus GetCameraStatus(int camera_id) = 0;
    virtual std::vector<CameraAutoCalibrationCandidate> ListRecentNights(int camera_id, int limit) = 0;
    virtual bool CancelPending(int camera_id, std::string* reason) = 0;
    virtual bool Rollback(int camera_id, std::string* reason) = 0;
};

// The four calls passed on to one service object.
class RecalibrationServiceCalls : public RecalibrationPanelService {
public:
    explicit RecalibrationServiceCalls(EventRecalibrationService& service) : service_(service) {}
    EventRecalibrationStatus GetCameraStatus(int camera_id) override;
    std::vector<CameraAutoCalibrationCandidate> ListRecentNights(int camera_id, int limit) override;
    bool CancelPending(int camera_id, std::string* reason) override;
    bool Rollback(int camera_id, std::string* reason) override;

private:
    EventRecalibrationService& service_;
};

// A camera's confirmation in progress and the outcome of its last action.
struct AutomaticActionState {
    int cancel_target_id = -1;    // pending calibration shown in the open cancel dialog
    int rollback_target_id = -1;  // previous calibration shown in the open rollback dialog
    std::string message;
};

// Kept between frames: the status last asked of the service, and each
// camera's confirmations.
struct AutomaticPanel {
    // Null: the program's service. Tests and tools put another in its place.
    RecalibrationPanelService* service = nullptr;
    std::map<int, AutomaticActionState> actions;  // by camera id; lives as long as the page

    // The service is asked when the tab opens, the camera or service changes,
    // after an action, and otherwise at most once a second (UI clock).
    bool asked = false;
    double asked_at = 0.0;
    int asked_camera_id = -1;
    const void* asked_service = nullptr;
    EventRecalibrationStatus status;
    std::vector<CameraAutoCalibrationCandidate> candidates;
    std::string refresh_error;
};

// Submits the "Automatic" tab item and, when selected, its content.
void DrawAutomaticRecalibration(CalibrationPage& page);

// A row of the current two-column table; an empty value shows "--".
void DrawStatusRow(const char* label, const char* value);
// Decimal text, "--" when negative.
std::string FormatOptionalId(int id);
