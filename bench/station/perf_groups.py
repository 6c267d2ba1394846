#!/usr/bin/env python3
"""Groups a station's cpu-clock samples (`perf script -F comm,tid,period,ip,sym,dso`
with call chains, on stdin) by what the CPU did, in % of one core.

Threads are drawing (the UI thread, the GL rasteriser threads), saving (any
thread that ran the clip or picture encoders or the database) or the camera
road (all others). Road samples are grouped by their leaf: page faults (any
fault in the chain), decode, copies & conversions, detector, kernel, other.

Usage: perf_groups.py PID SECONDS
"""
import collections
import re
import sys

# The log route of the libav plug-ins runs on whichever thread logs: no
# plug-in as a whole marks a saving thread.
SAVE_DSOS = ("libx264", "libstb", "libpng", "libsqlite3", "libturbojpeg")
SAVE_SYMS = re.compile(r"SaveQueuedMeteors|SaveOne|WriteMeteorOutputs|MeteorWorker|x264_|EncodeClip")
DECODE_DSOS = ("libavcodec", "libavformat", "libavutil", "cam_avstream")
COPY_SYMS = re.compile(r"memmove|memcpy|memset|FrameBundle|Convert|Downscale|CopyFrame|Resize|GrayTo|ToGray|Luma")
DETECTOR_SYMS = re.compile(r"Simd::Motion|Detector")
FAULT_SYMS = re.compile(r"exc_page_fault|handle_mm_fault|do_anonymous_page|clear_page")


def samples(lines):
    head = None
    chain = []
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            if head:
                yield head, chain
            head, chain = None, []
        elif not line.startswith("\t") and not line.startswith(" "):
            parts = line.split()
            # comm may hold spaces: tid and period are the last two fields
            head = (" ".join(parts[:-2]), int(parts[-2]), int(parts[-1].rstrip(":")))
        else:
            m = re.match(r"\s*[0-9a-f]+ (.*) \((.*)\)$", line)
            if m:
                chain.append((m.group(1), m.group(2)))
    if head:
        yield head, chain


def main():
    pid = int(sys.argv[1])
    seconds = float(sys.argv[2])
    threads = collections.defaultdict(list)
    for (comm, tid, period), chain in samples(sys.stdin):
        threads[tid].append((comm, period, chain))
    groups = collections.Counter()
    for tid, items in threads.items():
        comm = items[0][0]
        dsos = {dso for _, _, chain in items for _, dso in chain}
        if tid == pid or comm.startswith("llvmpipe"):
            role = "drawing"
        elif any(s in d for d in dsos for s in SAVE_DSOS) or any(
                SAVE_SYMS.search(sym) for _, _, chain in items for sym, _ in chain):
            role = "saving"
        else:
            role = None
        for _, period, chain in items:
            if role:
                groups[role] += period
                continue
            sym, dso = chain[0] if chain else ("", "")
            if any(FAULT_SYMS.search(s) for s, _ in chain):
                group = "road: page faults"
            elif "libswscale" in dso or COPY_SYMS.search(sym):
                group = "road: copies & conversions"
            elif any(s in dso for s in DECODE_DSOS):
                group = "road: decode"
            elif DETECTOR_SYMS.search(sym):
                group = "road: detector"
            elif "kernel" in dso:
                group = "road: kernel (i/o, locks, scheduling)"
            else:
                group = "road: other"
            groups[group] += period
    ns = seconds * 1e9
    road = sum(v for k, v in groups.items() if k.startswith("road"))
    for name in sorted(groups):
        print(f"{name:42s} {100.0 * groups[name] / ns:7.1f} %")
    print(f"{'road (all but drawing and saving)':42s} {100.0 * road / ns:7.1f} %")
    print(f"road_percent {100.0 * road / ns:.2f}")


if __name__ == "__main__":
    main()
