#pragma once
// The detector run over a video file.

struct FileDetectionPageState {
    void Reset() { *this = FileDetectionPageState{}; }
};

void DrawFileDetectionPage(FileDetectionPageState& state);
