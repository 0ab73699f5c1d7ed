#!/usr/bin/env python3
"""The Hugin peers of the merge benchmark, run as the tools' own command lines on 8-bit frames.

Usage: hugin_peer.py hdr WORK_DIR FRAME.png ...
       hugin_peer.py pano WORK_DIR HFOV_DEGREES FRAME.png ...
hdr:  align_image_stack -a, then enfuse (exposure fusion: Hugin has no radiance merge that writes a
      file on this build).
pano: pto_gen, cpfind --multirow, cpclean, autooptimiser -a -m -l -s, pano_modify, nona, enblend.
Prints "total_ms peak_rss_mb width height" then one "step ms" pair per tool; one run each, since a
Hugin panorama of large frames takes minutes. The tools write their files into WORK_DIR.
The tools' OpenMP threads wait passively: on a shared, loaded machine libgomp's spinning waits stalled
enblend for minutes on frames it blends in seconds.
"""
import os
import re
import resource
import subprocess
import sys
import time


ENV = dict(os.environ, OMP_WAIT_POLICY="PASSIVE")


def run(steps, argv):
    t0 = time.perf_counter()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=ENV)
    steps.append((os.path.basename(argv[0]), (time.perf_counter() - t0) * 1000))


def canvas(pto):
    """Width and height of the panorama line of a project file, cut to its crop when it has one."""
    with open(pto, encoding="utf-8") as f:
        for line in f:
            if line.startswith("p "):
                w = int(re.search(r" w(\d+)", line).group(1))
                h = int(re.search(r" h(\d+)", line).group(1))
                crop = re.search(r" S(\d+),(\d+),(\d+),(\d+)", line)
                if crop:
                    x0, x1, y0, y1 = (int(v) for v in crop.groups())
                    return x1 - x0, y1 - y0
                return w, h
    return 0, 0


def hdr(work, frames):
    steps = []
    aligned = os.path.join(work, "aligned_")
    run(steps, ["align_image_stack", "-a", aligned] + frames)
    outputs = sorted(os.path.join(work, f) for f in os.listdir(work) if f.startswith("aligned_"))
    run(steps, ["enfuse", "-o", os.path.join(work, "fused.tif")] + outputs)
    return steps, (0, 0)


def pano(work, hfov, frames):
    steps = []
    pto = os.path.join(work, "pano.pto")
    run(steps, ["pto_gen", "-o", pto, "-f", hfov] + frames)
    run(steps, ["cpfind", "--multirow", "-o", pto, pto])
    run(steps, ["cpclean", "-o", pto, pto])
    run(steps, ["autooptimiser", "-a", "-m", "-l", "-s", "-o", pto, pto])
    run(steps, ["pano_modify", "--canvas=AUTO", "--crop=AUTO", "-o", pto, pto])
    remapped = os.path.join(work, "remap_")
    run(steps, ["nona", "-m", "TIFF_m", "-o", remapped, pto])
    outputs = sorted(os.path.join(work, f) for f in os.listdir(work) if f.startswith("remap_"))
    run(steps, ["enblend", "-o", os.path.join(work, "pano.tif")] + outputs)
    return steps, canvas(pto)


def main():
    mode, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    if mode == "hdr":
        steps, size = hdr(work, sys.argv[3:])
    else:
        steps, size = pano(work, sys.argv[3], sys.argv[4:])
    total = sum(ms for _, ms in steps)
    peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    print(f"{total:.1f} {peak} {size[0]} {size[1]}")
    for name, ms in steps:
        print(f"{name} {ms:.1f}")


if __name__ == "__main__":
    main()
