#pragma once
// Brings every service up in order: logging, camera files, plug-ins,
// classifier, video exporter, calibration solver, automatic recalibration,
// runtime cameras, camera bootstrap, meteor worker.
void InitApplication();
