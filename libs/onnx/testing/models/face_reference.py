#!/usr/bin/python3
"""Real photos, test networks and reference results for the face detector and the face crops.

  face_reference.py prepare OUT   the photos decoded to OUT/pic<k>.rgb (listed in OUT/pictures.txt as
                                  "k width height name"), the named face regions of their metadata
                                  (OUT/regions.txt: "k x0 y0 x1 y1 name", pixels), a YuNet-shaped detector
                                  OUT/yunet.onnx (input [1, 3, 640, 640]) and an SFace-sized embedder
                                  OUT/embedder.onnx (input [1, 3, 112, 112], 128 numbers)
  face_reference.py decode OUT    faces decoded from ONNX Runtime's detector outputs
                                  OUT/pic<k>.ort.<j>.bin: OUT/pic<k>.faces, one face a line (score, box
                                  x0 y0 x1 y1, ten landmark coordinates), as fractions of the picture
  face_reference.py crops OUT     for every region, the square crop around it (factor 1.5) warped to
                                  112 x 112: OUT/region<k>.crop (RGB bytes)

The decoder and the warp are written here from their descriptions, in numpy, independently of the
C++ code they check.
"""

import os
import re
import sys

import numpy as np

from make_models import SAMPLES, detector, embedder, read_jpeg, read_png, write_model

SIDE = 640
STRIDES = (8, 16, 32)
HEADS = (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10))
SCORE = np.float32(0.6)
NMS_IOU = np.float32(0.3)
MAX_CANDIDATES = 4000
CROP = 112
FACTOR = 1.5

PICTURES = [
    "jpeg/immich_portrait_mwg_faces.jpg",
    "faces/skimage_astronaut.png",
    "jpeg/iptc-staff-photographer-example.jpg",
    "jpeg/IMG_5910.jpg",
] + [f"jpeg/orientation/f{k}t.jpg" for k in range(1, 9)]


def read_picture(path):
    if path.endswith(".png"):
        return read_png(path)
    pic = read_jpeg(path)
    return pic if pic.ndim == 3 else np.repeat(pic[..., None], 3, axis=2)


def xmp_regions(path):
    """The named face regions of a file's XMP (mwg-rs Area: centre and size as fractions)."""
    data = open(path, "rb").read()
    begin, end = data.find(b"<x:xmpmeta"), data.find(b"</x:xmpmeta>")
    if begin < 0 or end < 0:
        return []
    xmp = data[begin:end].decode("utf-8", "replace")
    found = []
    for d in re.finditer(r"<rdf:Description[^>]*mwg-rs:Name=\"([^\"]*)\"[^>]*mwg-rs:Type=\"Face\"[^>]*>(.*?)</rdf:Description>",
                         xmp, re.S):
        area = dict(re.findall(r"stArea:([xywh])=\"([0-9.]+)\"", d.group(2)))
        if len(area) == 4:
            found.append((d.group(1), *(float(area[k]) for k in "xywh")))
    return found


def prepare(out):
    listing, regions = [], []
    for k, rel in enumerate(PICTURES):
        path = os.path.join(SAMPLES, rel)
        if not os.path.exists(path):
            continue
        pic = np.ascontiguousarray(read_picture(path))
        pic.tofile(os.path.join(out, f"pic{k}.rgb"))
        h, w = pic.shape[:2]
        listing.append(f"{k} {w} {h} {os.path.basename(rel)}\n")
        for name, cx, cy, rw, rh in xmp_regions(path):
            x0, y0 = (cx - rw / 2) * w, (cy - rh / 2) * h
            regions.append(f"{k} {x0!r} {y0!r} {x0 + rw * w!r} {y0 + rh * h!r} {name}\n")
    with open(os.path.join(out, "pictures.txt"), "w") as f:
        f.writelines(listing)
    with open(os.path.join(out, "regions.txt"), "w") as f:
        f.writelines(regions)
    write_model(out, "yunet", detector(7, SIDE, 16, named=True), [])
    write_model(out, "embedder", embedder(8, CROP, [16, 32], 2, 128), [])


def pictures(out):
    with open(os.path.join(out, "pictures.txt")) as f:
        for line in f:
            k, w, h, _ = line.split()
            yield int(k), int(w), int(h)


def decode_one(outputs, width, height):
    """The detector's decoding: candidates of every stride and cell, best first, then greedy
    suppression of overlapping boxes."""
    scale = np.float32(min(np.float32(SIDE) / np.float32(width), np.float32(SIDE) / np.float32(height)))
    candidates = []
    index = 0
    for s in STRIDES:
        cls, obj, box, kps = (outputs[index + j] for j in range(4))
        index += 4
        c = SIDE // s
        cells = np.arange(c * c)
        row, col = cells // c, cells % c
        score = np.sqrt(np.clip(cls, 0, 1) * np.clip(obj, 0, 1)).astype(np.float32)
        box = box.reshape(-1, 4).astype(np.float64)
        kps = kps.reshape(-1, 10).astype(np.float64)
        for i in np.nonzero(score >= SCORE)[0]:
            cx, cy = (box[i, 0] + col[i]) * s, (box[i, 1] + row[i]) * s
            bw, bh = np.exp(np.clip(box[i, 2], -10, 10)) * s, np.exp(np.clip(box[i, 3], -10, 10)) * s
            xs = [cx - bw / 2, cx + bw / 2] + [(kps[i, 2 * j] + col[i]) * s for j in range(5)]
            ys = [cy - bh / 2, cy + bh / 2] + [(kps[i, 2 * j + 1] + row[i]) * s for j in range(5)]
            xs = [x / float(scale) / width for x in xs]
            ys = [y / float(scale) / height for y in ys]
            rect = [xs[0], ys[0], xs[1], ys[1]]
            marks = [v for j in range(5) for v in (xs[2 + j], ys[2 + j])]
            candidates.append((float(score[i]), rect, marks))
    candidates.sort(key=lambda f: -f[0])  # stable: equal scores keep stride and cell order
    kept = []
    for score, rect, marks in candidates[:MAX_CANDIDATES]:
        x0, y0, x1, y1 = (min(max(v, 0.0), 1.0) for v in rect)
        if not (x1 - x0 > 1e-4 and y1 - y0 > 1e-4):
            continue
        area = (x1 - x0) * (y1 - y0)
        overlapping = False
        for _, (a0, b0, a1, b1), _ in kept:
            inter = max(0.0, min(x1, a1) - max(x0, a0)) * max(0.0, min(y1, b1) - max(y0, b0))
            union = (a1 - a0) * (b1 - b0) + area - inter
            if (inter / union if union > 0 else 0.0) > NMS_IOU:
                overlapping = True
                break
        if not overlapping:
            kept.append((score, (x0, y0, x1, y1), marks))
    return kept


def decode(out):
    for k, w, h in pictures(out):
        outputs = [np.fromfile(os.path.join(out, f"pic{k}.ort.{j}.bin"), dtype="<f4") for j in range(12)]
        with open(os.path.join(out, f"pic{k}.faces"), "w") as f:
            for score, rect, marks in decode_one(outputs, w, h):
                f.write(" ".join(repr(float(v)) for v in [score, *rect, *marks]) + "\n")


def warp(pic, a, b, tx, ty, width, height):
    """The similarity warp: n x n bilinear samples per crop pixel (n = ceil(1 / scale), 1 to 4),
    the source point through the inverse similarity, edges repeated, rounded half away from zero."""
    h, w = pic.shape[:2]
    scale = np.hypot(a, b)
    n = int(min(max(np.ceil(1.0 / scale), 1), 4))
    det = a * a + b * b
    ys, xs = np.mgrid[0:height, 0:width].astype(np.float64)
    total = np.zeros((height, width, 3))
    src = pic.astype(np.float64)
    for i in range(n):
        for j in range(n):
            u, v = xs + (j + 0.5) / n - 0.5, ys + (i + 0.5) / n - 0.5
            du, dv = u - tx, v - ty
            sx, sy = (a * du + b * dv) / det, (a * dv - b * du) / det
            x0, y0 = np.floor(sx), np.floor(sy)
            fx, fy = (sx - x0)[..., None], (sy - y0)[..., None]
            c0, c1 = np.clip(x0, 0, w - 1).astype(int), np.clip(x0 + 1, 0, w - 1).astype(int)
            r0, r1 = np.clip(y0, 0, h - 1).astype(int), np.clip(y0 + 1, 0, h - 1).astype(int)
            top = src[r0, c0] * (1 - fx) + src[r0, c1] * fx
            bottom = src[r1, c0] * (1 - fx) + src[r1, c1] * fx
            total += top * (1 - fy) + bottom * fy
    mean = total / (n * n)
    return np.clip(np.sign(mean) * np.floor(np.abs(mean) + 0.5), 0, 255).astype(np.uint8)


def crops(out):
    pics = {k: (w, h) for k, w, h in pictures(out)}
    with open(os.path.join(out, "regions.txt")) as f:
        for r, line in enumerate(f):
            k, x0, y0, x1, y1 = line.split()[:5]
            w, h = pics[int(k)]
            pic = np.fromfile(os.path.join(out, f"pic{k}.rgb"), dtype=np.uint8).reshape(h, w, 3)
            x0, y0, x1, y1 = float(x0), float(y0), float(x1), float(y1)
            side = FACTOR * max(abs(x1 - x0), abs(y1 - y0))
            ratio = CROP / side
            cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
            crop = warp(pic, ratio, 0.0, CROP / 2 - cx * ratio, CROP / 2 - cy * ratio, CROP, CROP)
            crop.tofile(os.path.join(out, f"region{r}.crop"))


if __name__ == "__main__":
    what, where = sys.argv[1], sys.argv[2]
    os.makedirs(where, exist_ok=True)
    {"prepare": prepare, "decode": decode, "crops": crops}[what](where)
