#!/usr/bin/env bash
# Fails when a source file includes a folder above its own floor, or when a
# library below ui/ includes ImGui or GL. The floors are the ones README.md
# lists; a file may include its own floor and those below.
# Usage: tests/check_floors.sh [repository root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# From the bottom up; folders in one entry share a floor. The deepest folder
# that holds a file decides its floor (program/ is above app/).
floors=(
  "platform"
  "imaging astro catalog"
  "records"
  "plugins solve"
  "capture"
  "store"
  "events"
  "app"
  "ui"
  "program"
)

table=""
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do table+="$folder=$i "; done
done

find platform imaging astro catalog records plugins capture store events app ui \
     -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0 |
  sort -z | xargs -0 awk -v table="$table" -v ui_floor=8 -v names="${floors[*]}" '
    function floor_of(path,    best, best_len, folder) {
      best = -1; best_len = 0
      for (folder in level)
        if ((path == folder || index(path, folder "/") == 1) && length(folder) > best_len) {
          best = level[folder]; best_len = length(folder)
        }
      return best
    }
    BEGIN {
      n = split(table, entries, " ")
      for (i = 1; i <= n; ++i) { split(entries[i], kv, "="); level[kv[1]] = kv[2] }
      bad = 0
    }
    FNR == 1 { own = floor_of(FILENAME) }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      to = floor_of(target)
      if (to > own) {
        printf "%s:%d: includes %s, a floor above its own\n", FILENAME, FNR, target
        bad = 1
      }
    }
    /^[ \t]*#[ \t]*include[ \t]*<(imgui|backends\/imgui|GLFW\/|GL\/)/ {
      if (own < ui_floor) {
        printf "%s:%d: ImGui or GL below ui/\n", FILENAME, FNR
        bad = 1
      }
    }
    END { exit bad }
  ' || { echo "check_floors: includes above their floor (see the floors in README.md)" >&2; exit 1; }
echo "check_floors: every include is on its own floor or below"
