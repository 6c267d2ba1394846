/*
 * Draws the page title and nothing else; the state is ignored.
 */
#include "ui/pages/file_detection_page.h"

#include "ui/pages/page.h"

void DrawFileDetectionPage(FileDetectionPageState&) {
    DrawPageTitle("File Detect");
}
