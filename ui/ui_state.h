#pragma once
// Flags that start-up sets once, before the first frame, and the interface reads every frame.

// A classifier plug-in and model were loaded: classification controls are shown.
extern bool ClassificationEnabled;
// A calibration solver plug-in was bound and configured: the Calibration page exists.
extern bool CalibrationUiEnabled;
