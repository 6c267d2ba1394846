#pragma once
// The building blocks of the System pane: a titled section box and the rows
// of its two-column table.
#include <imgui.h>

// Opens the section's box with its title and a separator; its height is the
// height its content took in the previous frame (`height`, updated by
// EndSettingsSection). False when the box is clipped: draw no body then, but
// call EndSettingsSection in every case.
bool BeginSettingsSection(const char* id, const char* title_key, float height);
void EndSettingsSection(bool visible, float* height);

// The label/widget table of a section; rows until EndSettingsTable when true.
bool BeginSettingsTable(const char* id, float font_size);
void EndSettingsTable();

// A new row: the translated label in column 1, then column 2 with the next
// item spanning the cell. `min_height` 0 gives the row no minimum.
void SettingsRow(const char* label_key, float min_height);

// A numeric field that refuses a value that is not finite (the old one stays).
// True when `value` changed.
bool FiniteFloatInput(const char* id, float* value, float step, float step_fast, const char* format);
