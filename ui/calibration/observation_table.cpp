#include "ui/calibration/observation_table.h"

// Stand-ins until the table lands.
void DrawObservationTable(CalibrationPageState&, float) {}
void DeleteObservation(CalibrationPageState&, int) {}
