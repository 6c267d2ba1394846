#pragma once
// Recorded video files through the detector and the saver, with the results
// per file, their verdicts, previews and re-detection.
#include "ui/pages/file_detection/file_detection_state.h"

void DrawFileDetectionPage(FileDetectionPageState& state);

// The two flows of the page's buttons.
void StartFileDetection(FileDetectionPageState& state);
void RedetectSelectedFile(FileDetectionPageState& state);

// The files a run over `queue` scans: a single queued folder is walked for
// .avi, then .mp4, then .wmv files (extensions matched exactly).
std::vector<std::string> ExpandFileQueue(const std::vector<std::string>& queue);

// Whether the state's detection task has not finished yet.
bool FileDetectionRunActive(FileDetectionPageState& state);
