#include "ui/camera_editor/editor_state.h"

CameraEditorShared& SharedCameraEditorState() {
    // Never destroyed: pages may draw the editor until the very end.
    static CameraEditorShared* shared = new CameraEditorShared();
    return *shared;
}
