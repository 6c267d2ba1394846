#include "program/lost_display.h"

#include <atomic>

#ifdef VT_HAVE_XLIB
#include <X11/Xlib.h>
#include <unistd.h>
#endif

namespace {

std::atomic<bool> lost{false};
LostDisplayEnd lost_end = nullptr;

#ifdef VT_HAVE_XLIB
int OnDisplayIoError(Display*) {
    // A second loss while the shut-down runs would mean it touched the
    // display; it cannot return to Xlib, so it ends here.
    if (lost.exchange(true) || !lost_end) _exit(1);
    lost_end();
    _exit(0);
}
#endif

}  // namespace

void InstallLostDisplayHandler(LostDisplayEnd end) {
    lost_end = end;
#ifdef VT_HAVE_XLIB
    XSetIOErrorHandler(OnDisplayIoError);
#endif
}

bool DisplayLost() {
    return lost.load();
}
