#!/usr/bin/env python3
"""The peer of the merge benchmark: OpenCV's AlignMTB and MergeDebevec on 8-bit frames.

Usage: opencv_hdr.py EXPOSURE_SECONDS,... FRAME.png ...
Prints "align_ms merge_ms" for the best of three runs; reading the files is not timed.
"""
import sys
import time

import cv2
import numpy as np


def main():
    times = np.array([float(t) for t in sys.argv[1].split(",")], dtype=np.float32)
    frames = [cv2.imread(p, cv2.IMREAD_COLOR) for p in sys.argv[2:]]
    best_align, best_merge = 1e30, 1e30
    for _ in range(3):
        t0 = time.perf_counter()
        aligned = [f.copy() for f in frames]
        cv2.createAlignMTB().process(frames, aligned)
        t1 = time.perf_counter()
        cv2.createMergeDebevec().process(aligned, times)
        t2 = time.perf_counter()
        best_align = min(best_align, (t1 - t0) * 1000)
        best_merge = min(best_merge, (t2 - t1) * 1000)
    print(f"{best_align:.1f} {best_merge:.1f}")


if __name__ == "__main__":
    main()
