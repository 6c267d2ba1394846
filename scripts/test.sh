#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the native suite (GUI tests under Xvfb) and the Windows parts under wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)

echo "== native build"
cmake --preset default
cmake --build --preset default -j "$jobs"

echo "== native tests"
native_rc=0
ctest --preset default -j "$jobs" || native_rc=$?

echo "== Windows parts (mingw-w64, wine)"
cmake --preset mingw
cmake --build --preset mingw -j "$jobs"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server and a prefix made up front: wine's helper processes
# then start here, detached from the test runner's output pipes. A prefix
# left half made (seen once in CI) fails every test at once
# with "could not load kernel32.dll", so it is checked and made again.
make_wine_prefix() {
  local attempt out
  for attempt in 1 2 3; do
    WINEPREFIX=$(mktemp -d)
    export WINEPREFIX
    wineserver -p >/dev/null 2>&1
    # Into a file, not a pipe: wine's helpers keep a pipe open for good.
    out=$(mktemp)
    wine cmd /c echo prefix-ready >"$out" 2>&1 || true
    if [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] &&
       grep -q prefix-ready "$out"; then
      rm -f "$out"
      return 0
    fi
    echo "wine prefix attempt $attempt failed:"
    tail -n 20 "$out"
    rm -f "$out"
    df -h "$WINEPREFIX" || true
    wineserver -k || true
    rm -rf "$WINEPREFIX"
  done
  return 1
}
wine_rc=0
if make_wine_prefix; then
  # No debugger for crashes the tests cause on purpose (crash-dump tests).
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
    >/dev/null 2>&1 || true
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d "" /f \
    >/dev/null 2>&1 || true
  ctest --preset mingw -j "$jobs" || wine_rc=$?
  wineserver -k || true
  rm -rf "$WINEPREFIX"
else
  wine_rc=1
fi

if [ "$native_rc" -ne 0 ] || [ "$wine_rc" -ne 0 ]; then
  echo "tests failed: native=$native_rc wine=$wine_rc"
  exit 1
fi
echo "all tests passed (native and wine)"
