#!/usr/bin/env python3
"""The panorama peer of the merge benchmark: OpenCV's Stitcher (panorama mode) on 8-bit frames.

Usage: opencv_stitch.py RUNS FRAME.png ...
Prints "stitch_ms width height peak_rss_mb" for the best run; reading the files is not timed.
"""
import sys
import time

import cv2


def peak_mb():
    """This process's own peak resident size: getrusage would also count the peak of the process that
    started it, whose memory a spawned child shares until it runs this interpreter."""
    with open("/proc/self/status", encoding="ascii") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) // 1024
    return 0


def main():
    runs = int(sys.argv[1])
    frames = [cv2.imread(p, cv2.IMREAD_COLOR) for p in sys.argv[2:]]
    best, size = 1e30, (0, 0)
    for _ in range(runs):
        t0 = time.perf_counter()
        status, pano = cv2.Stitcher.create(cv2.Stitcher_PANORAMA).stitch(frames)
        elapsed = (time.perf_counter() - t0) * 1000
        if status != cv2.Stitcher_OK:
            print(f"failed {status}")
            return
        best = min(best, elapsed)
        size = (pano.shape[1], pano.shape[0])
    print(f"{best:.1f} {size[0]} {size[1]} {peak_mb()}")


if __name__ == "__main__":
    main()
