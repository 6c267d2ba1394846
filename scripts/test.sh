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
WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# A persistent server and a prefix made up front: wine's helper processes
# then start here, detached from the test runner's output pipes.
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 || true
# No debugger for crashes the tests cause on purpose (crash-dump tests).
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ /d 0 /f \
  >/dev/null 2>&1 || true
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ /d "" /f \
  >/dev/null 2>&1 || true
wine_rc=0
ctest --preset mingw -j "$jobs" || wine_rc=$?
wineserver -k || true
rm -rf "$WINEPREFIX"

if [ "$native_rc" -ne 0 ] || [ "$wine_rc" -ne 0 ]; then
  echo "tests failed: native=$native_rc wine=$wine_rc"
  exit 1
fi
echo "all tests passed (native and wine)"
