#pragma once
// The pages the main window switches between. Each draws into the content
// region it is called in and takes all of it.

// Live page sidebar: sets a request to true when the operator asks to add a
// camera, edit the selected one or delete it.
void DrawCameraList(bool* add_request, bool* edit_request, bool* delete_request);
// Live page: opens its dialogs for the requests of the same frame.
void DrawLivePage(bool add_request, bool edit_request, bool delete_request);
void DrawLatestPage();
void DrawHistoryPage();
void DrawStatisticsPage();
void DrawFileDetectionPage();
void DrawSettingsPanel();
void DrawCalibrationPage();
