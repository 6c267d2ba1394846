#!/bin/sh
# Runs a program on its own virtual display: Xvfb, screen 0 1280x800x24,
# -noreset. Xvfb picks a free display itself and reports it once it accepts
# clients (-displayfd). xvfb-run -a is not used: its wait for Xvfb's ready
# signal hangs for good when the signal arrives before the wait starts, and
# two parallel starts can pick the same display.
set -u
tmp=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1280x800x24 -noreset -nolisten tcp 3>"$tmp/display" 2>"$tmp/log" &
xvfb=$!
cleanup() {
  kill "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

tries=0
while [ ! -s "$tmp/display" ]; do
  if ! kill -0 "$xvfb" 2>/dev/null || [ "$tries" -ge 200 ]; then
    echo "Xvfb did not start" >&2
    cat "$tmp/log" >&2
    exit 1
  fi
  sleep 0.05
  tries=$((tries + 1))
done

DISPLAY=":$(tr -d '\n' <"$tmp/display")" "$@"
rc=$?
exit "$rc"
