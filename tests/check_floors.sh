#!/usr/bin/env bash
# Fails when the tree leaves its floors or its map:
# - a source file includes a folder above its own floor, or a library below
#   ui/ includes ImGui or GL;
# - a library or program links a library of a floor above its own (the
#   target_link_libraries and plug-in LIBS of each folder's CMakeLists.txt);
# - the README's "Map of the tree" names a folder that does not exist, leaves
#   out a folder that builds something, or puts a folder on another floor
#   than this table.
# A folder may use its own floor and those below.
# Usage: tests/check_floors.sh [repository root]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# From the bottom up; folders in one entry share a floor. The deepest folder
# that holds a file decides its floor.
floors=(
  "platform"
  "imaging astro catalog"
  "records"
  "plugins solve"
  "capture"
  "store"
  "events recalibration report"
  "app"
  "ui"
  "program"
)

table=""
ui_floor=-1
for i in "${!floors[@]}"; do
  for folder in ${floors[$i]}; do
    table+="$folder=$i "
    [[ $folder == ui ]] && ui_floor=$i
  done
done
roots=$(for folder in ${floors[*]}; do echo "${folder%%/*}"; done | sort -u)

# The floor of a path, shared by the checks below.
floor_awk='
  function floor_of(path,    best, best_len, folder) {
    best = -1; best_len = 0
    for (folder in level)
      if ((path == folder || index(path, folder "/") == 1) && length(folder) > best_len) {
        best = level[folder]; best_len = length(folder)
      }
    return best
  }
  function read_table(    n, i, entries, kv) {
    n = split(table, entries, " ")
    for (i = 1; i <= n; ++i) { split(entries[i], kv, "="); level[kv[1]] = kv[2] }
  }'

status=0

# shellcheck disable=SC2086
find $roots -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) -print0 |
  sort -z | xargs -0 awk -v table="$table" -v ui_floor="$ui_floor" "$floor_awk"'
    BEGIN { read_table(); bad = 0 }
    FNR == 1 { own = floor_of(FILENAME) }
    /^[ \t]*#[ \t]*include[ \t]*"/ {
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      if (floor_of(target) > own) {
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
  ' || { echo "check_floors: includes above their floor (see the floors in README.md)" >&2; status=1; }

# Each folder's CMakeLists.txt read as a list of commands; a target belongs to
# the folder that makes it. Targets made outside these folders (the libraries
# of cmake/deps.cmake, the system's) are not checked.
# shellcheck disable=SC2086
find $roots -name CMakeLists.txt -print0 | sort -z | xargs -0 awk -v table="$table" "$floor_awk"'
    BEGIN { read_table(); depth = 0 }
    function command_done(    i, in_libs) {
      if (command == "add_library" || command == "add_executable" || command == "vt_plugin_library") {
        made_in[arg[1]] = FILENAME
      }
      if (command == "target_link_libraries") {
        for (i = 2; i <= nargs; ++i) links[arg[1]] = links[arg[1]] " " arg[i]
      }
      if (command == "vt_plugin_library") {
        links[arg[1]] = links[arg[1]] " vt_plugin_common"
        in_libs = 0
        for (i = 2; i <= nargs; ++i) {
          if (arg[i] ~ /^[A-Z_]+$/) in_libs = (arg[i] == "LIBS")
          else if (in_libs) links[arg[1]] = links[arg[1]] " " arg[i]
        }
      }
    }
    {
      line = $0
      sub(/#.*/, "", line)
      gsub(/\(/, " ( ", line)
      gsub(/\)/, " ) ", line)
      n = split(line, words, /[ \t]+/)
      for (i = 1; i <= n; ++i) {
        word = words[i]
        if (word == "") continue
        if (word == "(") {
          if (depth == 0) { command = last; nargs = 0 }
          ++depth
        } else if (word == ")") {
          if (--depth == 0) command_done()
        } else if (depth == 1) {
          arg[++nargs] = word
        }
        last = word
      }
    }
    END {
      bad = 0
      for (target in links) {
        if (!(target in made_in)) continue
        file = made_in[target]
        dir = file; sub(/\/?CMakeLists\.txt$/, "", dir)
        own = floor_of(dir)
        n = split(links[target], linked, " ")
        for (i = 1; i <= n; ++i) {
          if (!(linked[i] in made_in)) continue
          other = made_in[linked[i]]; sub(/\/?CMakeLists\.txt$/, "", other)
          if (floor_of(other) > own) {
            printf "%s: %s links %s (%s/), a floor above its own\n", file, target, linked[i], other
            bad = 1
          }
        }
      }
      exit bad
    }
  ' || { echo "check_floors: links above their floor (see the floors in README.md)" >&2; status=1; }

# The map: the README section "Map of the tree" up to the next "## " heading.
# A folder there is a back-quoted path that ends in "/"; the floor table's
# rows are "| <floor> | <folders> | ...".
# shellcheck disable=SC2086
builds=$(find $roots -name CMakeLists.txt | sed 's#/CMakeLists\.txt$##' | sort)
awk -v table="$table" -v builds="$builds" "$floor_awk"'
    BEGIN { read_table(); bad = 0 }
    /^## / { in_map = ($0 == "## Map of the tree") ; next }
    !in_map { next }
    {
      rest = $0
      while (match(rest, /`[^`]*`/)) {
        token = substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
        if (token ~ /^[A-Za-z0-9_.-]+(\/[A-Za-z0-9_.-]+)*\/$/) {
          folder = substr(token, 1, length(token) - 1)
          named[folder] = 1
          if (system("test -d \"" folder "\"") != 0) {
            printf "README.md:%d: the map names %s/, which does not exist\n", NR, folder
            bad = 1
          }
        }
      }
    }
    /^\| *[0-9]+ *\|/ {
      split($0, cells, "|")
      row = cells[2] + 0
      rest = cells[3]
      while (match(rest, /`[^`]*\/`/)) {
        folder = substr(rest, RSTART + 1, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
        in_row[folder] = row
        if (floor_of(folder) + 1 != row) {
          printf "README.md:%d: %s/ on floor %d, tests/check_floors.sh has it on %d\n", NR, folder, row,
                 floor_of(folder) + 1
          bad = 1
        }
      }
    }
    END {
      n = split(builds, list, "\n")
      for (i = 1; i <= n; ++i)
        if (!(list[i] in named)) {
          printf "README.md: the map leaves out %s/, which builds something\n", list[i]
          bad = 1
        }
      for (folder in level)
        if (!(folder in in_row)) {
          printf "README.md: the floor table leaves out %s/\n", folder
          bad = 1
        }
      exit bad
    }
  ' README.md || { echo "check_floors: README.md's map does not match the tree" >&2; status=1; }

[[ $status == 0 ]] && echo "check_floors: every include and link is on its own floor or below; the map matches the tree"
exit "$status"
