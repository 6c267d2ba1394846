#pragma once
// Flags that start-up sets once, before the first frame, and the interface reads every frame.

// A classifier plug-in and model were loaded: classification controls are shown.
extern bool ClassificationEnabled;
// A calibration solver plug-in was bound and configured: the Calibration page exists.
extern bool CalibrationUiEnabled;
// The last non-negative classifier threshold the settings saw; classifier
// re-runs use it while detConf switches classification off.
extern float LastDetConf;
