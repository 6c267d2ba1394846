#pragma once
// The page addresses cameras by their place in RuntimeCameras; the stores
// and configurations by camera id.

// The id of the runtime camera at `index`; -1 outside the list or for an
// empty entry.
int RuntimeCameraIdAt(int index);
// The place of the first runtime camera with `camera_id`; -1 when none.
int RuntimeCameraIndexOf(int camera_id);
