#!/usr/bin/env bash
# The running station against the cost of its parts, for one 720p25 H.264
# camera served over loopback HTTP as an IP camera would send it.
#
#   station:  vtgui on its own Xvfb display, in a fresh profile, with one
#             LIBAV camera on the stream; CPU per thread over the window from
#             /proc/<pid>/task/*/stat, and (with perf) a cpu-clock profile
#             grouped by perf_groups.py.
#   parts:    FFmpeg decoding the same stream to gray (from a second server,
#             beside the station), plus one copy and the built-in detector on
#             the same frames (station_parts; CPU per frame x the frame rate).
#
# Usage: bench/station/station_vs_parts.sh [BUILD_DIR]
# Environment: VT_STATION_SECONDS (window, default 40), VT_STATION_WARMUP
# (default 15), VT_STATION_PERF=0 to skip the profile, VT_STATION_KEEP=DIR to
# keep the profile (perf.data), the station's log and the thread figures there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build/default}" && pwd)
window=${VT_STATION_SECONDS:-40}
warmup=${VT_STATION_WARMUP:-15}
use_perf=${VT_STATION_PERF:-1}
fps=25
width=1280
height=720

work=$(mktemp -d)
station=""
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${VT_STATION_KEEP:-}" ]; then
        mkdir -p "$VT_STATION_KEEP"
        cp -f "$work"/perf.data "$work"/threads* "$work"/station.txt "$VT_STATION_KEEP"/ 2>/dev/null || true
        cp -f "$work"/profile/vt/vt_log.txt "$VT_STATION_KEEP"/ 2>/dev/null || true
        echo "$station" > "$VT_STATION_KEEP/pid"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A dark noisy sky with a bright streak crossing it for 0.8 s every 10 s.
ffmpeg -hide_banner -loglevel error -y -f lavfi -i \
    "color=c=0x141414:s=${width}x${height}:r=$fps,format=yuv420p,noise=alls=10:allf=t[bg];color=c=white:s=16x4:r=$fps,format=yuv420p[s];[bg][s]overlay=x='300+mod(t\,10)*400':y='200+mod(t\,10)*200':enable='lt(mod(t\,10)\,0.8)'" \
    -t 30 -c:v libx264 -preset veryfast -g 50 -bf 0 -b:v 4M -f mpegts "$work/sky.ts"

# The clip in a loop at its own rate, for one client, on port $served_port.
serve_for_client() {
    served_port=$(free_port)
    ffmpeg -loglevel quiet -re -stream_loop -1 -i "$work/sky.ts" -c copy -f mpegts -listen 1 \
        "http://127.0.0.1:$served_port/live.ts" < /dev/null &
    pids+=($!)
    sleep 1
}

# CPU ticks (utime + stime) of each thread: "tid comm ticks".
thread_ticks() {
    python3 - "$1" <<'PY'
import glob, os, sys
for path in glob.glob(f"/proc/{sys.argv[1]}/task/*/stat"):
    try:
        text = open(path).read()
    except OSError:
        continue
    comm = text[text.index("(") + 1:text.rindex(")")].replace(" ", "_")
    fields = text[text.rindex(")") + 2:].split()
    print(text.split()[0], comm, int(fields[11]) + int(fields[12]))
PY
}
process_ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }
hz=$(getconf CLK_TCK)

# The station.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
Xvfb_display=$(cat "$work/display")
serve_for_client
station_port=$served_port
profile="$work/profile"
mkdir -p "$profile/vt/configs"
printf '{"camera":{"name":"roof","type":"LIBAV","device":"http://127.0.0.1:%s/live.ts","daytime_detect":true,"fps":%d,"time_limit":1}}' \
    "$station_port" "$fps" > "$profile/vt/configs/roof.config"
DISPLAY=":$Xvfb_display" USERPROFILE="$profile" "$build/bin/vtgui" > "$work/station.txt" 2>&1 &
station=$!
pids+=($station)

# FFmpeg's decode of the same stream to gray, beside it.
serve_for_client
parts_port=$served_port
ffmpeg -hide_banner -loglevel quiet -i "http://127.0.0.1:$parts_port/live.ts" -pix_fmt gray -f null - < /dev/null &
decoder=$!
pids+=($decoder)

sleep "$warmup"
grep -q "Frame queue full" "$profile/vt/vt_log.txt" 2>/dev/null && echo "note: the station dropped frames while starting"
thread_ticks "$station" > "$work/threads0"
d0=$(process_ticks "$decoder")
s0=$(process_ticks "$station")
if [ "$use_perf" = 1 ]; then
    perf record -q -e cpu-clock -F 1000 -g -p "$station" -o "$work/perf.data" -- sleep "$window" 2>/dev/null
else
    sleep "$window"
fi
thread_ticks "$station" > "$work/threads1"
d1=$(process_ticks "$decoder")
s1=$(process_ticks "$station")
kill "$station" "$decoder" 2>/dev/null || true
wait "$station" 2>/dev/null || true

# Copy + detector per frame on the same frames.
parts=$(ffmpeg -hide_banner -loglevel error -i "$work/sky.ts" -pix_fmt gray -f rawvideo - |
    "$build/bin/station_parts" "$width" "$height" "$fps" 1)

python3 - "$work/threads0" "$work/threads1" "$station" "$hz" "$window" "$s0" "$s1" "$d0" "$d1" "$fps" "$parts" <<'PY'
import sys
t0, t1, pid, hz, window, s0, s1, d0, d1, fps, parts = sys.argv[1:]
hz, window, fps = float(hz), float(window), float(fps)
def read(path):
    out = {}
    for line in open(path):
        tid, comm, ticks = line.split()
        out[tid] = (comm, int(ticks))
    return out
a, b = read(t0), read(t1)
pct = lambda ticks: 100.0 * ticks / hz / window
ui = drawing = other = 0
for tid, (comm, ticks) in b.items():
    used = ticks - a.get(tid, (comm, 0))[1]
    if tid == pid: ui += used
    elif comm.startswith("llvmpipe"): drawing += used
    else: other += used
fields = parts.split()
values = dict(zip(fields[0::2], fields[1::2]))
copy_ms, detect_ms = float(values["copy_ms_per_frame"]), float(values["detector_ms_per_frame"])
decode = pct(int(d1) - int(d0))
parts_pct = decode + (copy_ms + detect_ms) * fps / 10.0
print(f"station total          {pct(int(s1) - int(s0)):6.1f} % of a core")
print(f"  UI thread            {pct(ui):6.1f} %")
print(f"  GL rasteriser        {pct(drawing):6.1f} %")
print(f"  other threads        {pct(other):6.1f} %  (camera road and saving)")
print(f"parts                  {parts_pct:6.1f} %")
print(f"  ffmpeg decode gray   {decode:6.1f} %")
print(f"  one copy             {copy_ms * fps / 10.0:6.1f} %  ({copy_ms:.3f} ms/frame)")
print(f"  detector             {detect_ms * fps / 10.0:6.1f} %  ({detect_ms:.3f} ms/frame)")
open(sys.argv[1] + ".parts", "w").write(f"{parts_pct}\n")
PY
if [ "$use_perf" = 1 ]; then
    echo "profile (cpu-clock, % of a core over ${window} s):"
    perf script -i "$work/perf.data" -F comm,tid,period,ip,sym,dso 2>/dev/null |
        python3 "$here/perf_groups.py" "$station" "$window" | tee "$work/groups"
    road=$(awk '/^road_percent/ { print $2 }' "$work/groups")
    python3 -c "p = float(open('$work/threads0.parts').read()); r = $road; print(f'road / parts           {r / p:6.2f}x  ({r:.1f} % against {p:.1f} %)')"
fi
