#!/usr/bin/env bash
# check_floors.sh on copies of the tree, each broken in one way: every break
# must fail the check with its own message, and the unbroken copy must pass.
# Usage: tests/check_floors_cases.sh [repository root]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# check <name> <what the check must say, "" = pass> [<break, run inside the copy>]
check() {
  local name=$1 expect=$2 break=${3:-} copy="$work/tree" output code
  rm -rf "$copy"
  mkdir "$copy"
  (cd "$root" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$copy"
  if [[ -n $break ]]; then (cd "$copy" && eval "$break"); fi
  set +e
  output=$("$copy/tests/check_floors.sh" "$copy" 2>&1)
  code=$?
  set -e
  if [[ -z $expect && $code != 0 ]]; then
    echo "FAIL $name: the check failed:"; echo "$output"; failed=1
  elif [[ -n $expect && $code == 0 ]]; then
    echo "FAIL $name: the check passed"; failed=1
  elif [[ $output != *"$expect"* ]]; then
    echo "FAIL $name: no \"$expect\" in:"; echo "$output"; failed=1
  else
    echo "ok   $name"
  fi
}

check "unbroken" ""
check "include above its floor" "records/camera_config.h:" \
  'echo "#include \"program/init_application.h\"" >> records/camera_config.h'
check "ImGui below ui" "ImGui or GL below ui/" 'echo "#include <imgui.h>" >> store/schema.cpp'
check "link above its floor" "vt_records links vt_app_state" \
  'echo "target_link_libraries(vt_records PUBLIC vt_app_state)" >> records/CMakeLists.txt'
check "plug-in link above its floor" "vexp_mp4 links vt_store" \
  'sed -i "s/LIBS vt_libav_common/LIBS vt_store vt_libav_common/" plugins/vexp_mp4/CMakeLists.txt'
check "folder missing from the map" "leaves out records/extra/" \
  'mkdir records/extra && echo "add_library(vt_extra STATIC x.cpp)" > records/extra/CMakeLists.txt'
check "map names a gone folder" "names app/file_detection/, which does not exist" 'rm -r app/file_detection'
check "map floor differs" "store/ on floor 5" 'sed -i "s/^| 6 | \`store/| 5 | \`store/" README.md'
exit "$failed"
