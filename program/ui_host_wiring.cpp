/*
 * Builds the callbacks that give the interface its figures; they read the globals at each call, so
 * later changes show.
 */
#include "program/ui_host_wiring.h"

#include "app/app_state.h"
#include "app/camera_threads.h"

UiHost MakeUiHost() {
    UiHost host;
    host.detecting_camera_count = [] {
        int count = 0;
        for (const auto& camera : RuntimeCameras)
            if (camera && camera->Detecting()) ++count;
        return count;
    };
    host.font_scale = [] { return TheAppConfig.font_scale; };
    return host;
}
