#pragma once
// Media Foundation is started at the first reference of the process and shut
// down at the last; COM is joined per thread. References are taken and given
// back on the same thread.
bool MediaFoundationStartup();
void MediaFoundationShutdown();
