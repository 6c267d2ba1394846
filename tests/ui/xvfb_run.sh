#!/bin/sh
# Runs a GUI test program on its own virtual display.
exec xvfb-run -a -s "-screen 0 1280x800x24 -noreset" "$@"
