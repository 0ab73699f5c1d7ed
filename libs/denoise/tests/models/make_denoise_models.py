#!/usr/bin/python3
"""Denoise test networks, made with onnx.helper and checked by onnx.checker.

  make_denoise_models.py OUT [--bench]

Writes OUT/<name>.onnx for every network below. "unet" (and "unet4" with --bench) are valid UNets
that use every operation kind; the others are valid ONNX models the denoise runners refuse. Inputs
for the peer comparison: OUT/unet.in<k>.bin (float32 little-endian, [1, 4, T, T]): a tile packed
from a Bayer-sampled crop of samples/jpeg/IMG_5910.jpg (RGGB) and seeded noise around 0.3.
"""

import os
import subprocess
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
TILE = 64
SAMPLES = os.environ.get("VM_SAMPLES_DIR", "")


class Graph:
    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return f"{stem}{self.count}"

    def weight(self, shape):
        n = self.name("w")
        fan = int(np.prod(shape[1:]))
        data = self.rng.standard_normal(shape).astype(np.float32) / np.sqrt(fan)
        self.inits.append(numpy_helper.from_array(data, n))
        return n

    def bias(self, c):
        n = self.name("b")
        self.inits.append(numpy_helper.from_array((self.rng.standard_normal(c) * 0.05).astype(np.float32), n))
        return n

    def node(self, kind, inputs, outputs=None, **attrs):
        out = outputs or [self.name(kind.lower())]
        self.nodes.append(helper.make_node(kind, inputs, out, **attrs))
        return out[0]

    def conv(self, x, cin, cout, k=3, leaky=True, **attrs):
        attrs.setdefault("pads", [k // 2] * 4)
        y = self.node("Conv", [x, self.weight([cout, cin, k, k]), self.bias(cout)], kernel_shape=[k, k], **attrs)
        return self.node("LeakyRelu", [y], alpha=0.1) if leaky else y

    def up(self, x, cin, cout):
        y = self.node("ConvTranspose", [x, self.weight([cin, cout, 2, 2]), self.bias(cout)], kernel_shape=[2, 2],
                      strides=[2, 2])
        return self.node("LeakyRelu", [y], alpha=0.1)

    def pool(self, x):
        return self.node("MaxPool", [x], kernel_shape=[2, 2], strides=[2, 2])

    def model(self, out, channels=4):
        graph = helper.make_graph(self.nodes, "denoise",
                                  [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, channels, "H", "W"])],
                                  [helper.make_tensor_value_info(out, TensorProto.FLOAT, [1, "C", "H2", "W2"])], self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        onnx.checker.check_model(m)
        return m


def unet(widths, seed=1):
    """A UNet of len(widths) levels: two 3 × 3 convolutions per level, max-pools down, transposed
    convolutions up, a Concat with the skip read by the first convolution of each level up, then a
    1 × 1 convolution to 12 channels and depth-to-space."""
    g = Graph(seed)
    x, skips, c = "input", [], 4
    for i, w in enumerate(widths):
        x = g.conv(g.conv(x, c, w), w, w)
        c = w
        if i + 1 < len(widths):
            skips.append((x, w))
            x = g.pool(x)
    for skip, w in reversed(skips):
        x = g.up(x, c, w)
        x = g.node("Concat", [x, skip], axis=1)
        x = g.conv(g.conv(x, 2 * w, w), w, w)
        c = w
    x = g.conv(x, c, 12, k=1, leaky=False)
    out = g.node("DepthToSpace", [x], ["output"], blocksize=2, mode="CRD")
    return g.model(out)


def small(kind):
    """One valid model per refusal of the reader."""
    g = Graph(7)
    if kind == "relu":
        x = g.node("Relu", [g.conv("input", 4, 12, k=1, leaky=False)])
    elif kind == "kernel3x5":
        w = g.name("w")
        g.inits.append(numpy_helper.from_array(np.zeros((12, 4, 3, 5), np.float32), w))
        x = g.node("Conv", ["input", w], pads=[1, 2, 1, 2])
    elif kind == "stride2":
        x = g.up(g.conv("input", 4, 8, strides=[2, 2]), 8, 12)
    elif kind == "same":
        y = g.node("Conv", ["input", g.weight([12, 4, 3, 3]), g.bias(12)], kernel_shape=[3, 3], auto_pad="SAME_UPPER")
        x = y
    elif kind == "concat_twice":
        a = g.conv("input", 4, 4)
        j = g.node("Concat", [a, "input"], axis=1)
        b = g.conv(j, 8, 4)
        c = g.conv(j, 8, 4)
        x = g.conv(g.node("Concat", [b, c], axis=1), 8, 12, k=1, leaky=False)
    elif kind == "concat_output":
        # The Concat feeds a convolution and is the graph output as well.
        a = g.conv("input", 4, 4)
        j = g.node("Concat", [a, "input"], ["output"], axis=1)
        g.node("DepthToSpace", [g.conv(j, 8, 12, k=1, leaky=False)], blocksize=2, mode="CRD")
        return g.model(j)
    elif kind == "concat_last":
        a = g.conv("input", 4, 4)
        return g.model(g.node("Concat", [a, "input"], ["output"], axis=1))
    else:
        raise ValueError(kind)
    return g.model(g.node("DepthToSpace", [x], ["output"], blocksize=2, mode="CRD"))


def bayer_tile(tile):
    """A [1, 4, T, T] tile from the middle of IMG_5910.jpg sampled as an RGGB mosaic."""
    path = os.path.join(SAMPLES, "jpeg/IMG_5910.jpg")
    ppm = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
    head = ppm.split(maxsplit=4)
    width, height = int(head[1]), int(head[2])
    pic = np.frombuffer(ppm[-width * height * 3:], np.uint8).reshape(height, width, 3).astype(np.float32) / 255.0
    y0, x0 = (height - 2 * tile) // 2 & ~1, (width - 2 * tile) // 2 & ~1
    crop = pic[y0:y0 + 2 * tile, x0:x0 + 2 * tile]
    planes = [crop[0::2, 0::2, 0], crop[0::2, 1::2, 1], crop[1::2, 0::2, 1], crop[1::2, 1::2, 2]]
    return np.stack(planes)[None].astype(np.float32)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    onnx.save(unet([8, 16, 32]), os.path.join(out, "unet.onnx"))
    inputs = [bayer_tile(TILE), (0.3 + 0.05 * np.random.default_rng(5).standard_normal((1, 4, TILE, TILE))).astype(np.float32)]
    for k, a in enumerate(inputs):
        np.ascontiguousarray(a, "<f4").tofile(os.path.join(out, f"unet.in{k}.bin"))
    for kind in ["relu", "kernel3x5", "stride2", "same", "concat_twice", "concat_output", "concat_last"]:
        onnx.save(small(kind), os.path.join(out, kind + ".onnx"))
    if "--bench" in sys.argv:
        onnx.save(unet([32, 64, 128, 256], seed=3), os.path.join(out, "unet4.onnx"))


if __name__ == "__main__":
    main()
