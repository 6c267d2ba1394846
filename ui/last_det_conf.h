#pragma once
// The classifier threshold to fall back on while classification is off.

// The last non-negative detConf the Settings page saw or set; 0.55 at start.
// The classifier batch runs use it while detConf is negative or not a number.
// UI thread only.
extern float LastDetConf;
