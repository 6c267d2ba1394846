#pragma once
// The X display going away (X server restarted, session ended, a remote
// display dropped). Xlib's own handler would call exit() from the frame loop
// while the camera and meteor threads still run and static objects they use
// are destroyed under them; the program ends through its shut-down instead.

// Installs `end` as what runs when the display connection is lost; `end`
// must not return (Xlib ends the process when it does) and must not touch
// the window. Nothing happens on a platform without Xlib.
using LostDisplayEnd = void (*)();
void InstallLostDisplayHandler(LostDisplayEnd end);

// True once the display was lost: nothing may draw or close the window then.
bool DisplayLost();
