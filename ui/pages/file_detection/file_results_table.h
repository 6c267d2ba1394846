#pragma once
// The File Detection page's results table and the row context menu.
#include <vector>

#include "ui/pages/file_detection/file_results.h"

// `rows` is the frame's copy, `entries` its display list. While a run is
// active the list edits that match rows by position are disabled.
void DrawFileResultsTable(FileDetectionPageState& page, const FileResultRows& rows,
                          const std::vector<FileResultEntry>& entries, bool run_active);

void DrawFileResultMenu(FileDetectionPageState& page, int row, bool run_active);
