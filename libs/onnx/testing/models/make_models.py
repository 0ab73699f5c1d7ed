#!/usr/bin/python3
"""Test models of the face runtime, made with onnx.helper and checked by onnx.checker.

  make_models.py models OUT [--bench]   valid models, their inputs (crops of sample photos and seeded
                                        noise) and the output shapes of onnx.shape_inference
  make_models.py conformance OUT        operator cases of Debian's libonnx-testdata, rewritten for a
                                        one-input runtime

Every model goes to OUT/<name>.onnx; every input to OUT/<name>.in<k>.bin (float32, little-endian)
with its sizes in OUT/<name>.in<k>.shape; the inferred output shapes to OUT/<name>.shapes, one line
per output ("name d0,d1,..."). The list of models is OUT/models.txt.
"""

import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 13
# Added to the class and objectness logits of the named detector before their sigmoid.
SCORE_SHIFT = 0.3
SAMPLES = os.environ.get("VM_SAMPLES_DIR", os.path.join(os.path.dirname(__file__), "../../../../../shared/samples"))
PHOTOS = ["jpeg/immich_portrait_mwg_faces.jpg", "faces/skimage_astronaut.png", "jpeg/iptc-staff-photographer-example.jpg"]


def read_png(path):
    """8-bit RGB non-interlaced PNG to an H x W x 3 array."""
    data = open(path, "rb").read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour == 2 and interlace == 0, "only 8-bit RGB non-interlaced PNG"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    out = np.zeros((height, stride), dtype=np.int32)
    prev = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=y * (stride + 1) + 1).astype(np.int32)
        cur = np.zeros(stride, dtype=np.int32)
        for x in range(stride):
            a = cur[x - 3] if x >= 3 else 0
            b = prev[x]
            c = prev[x - 3] if x >= 3 else 0
            if f == 0:
                p = 0
            elif f == 1:
                p = a
            elif f == 2:
                p = b
            elif f == 3:
                p = (a + b) // 2
            else:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
            cur[x] = (line[x] + p) & 0xFF
        out[y] = cur
        prev = cur
    return out.reshape(height, width, 3).astype(np.uint8)


def read_jpeg(path):
    """A JPEG through djpeg to a binary PPM (H x W x 3) or, for a grey JPEG, PGM (H x W)."""
    ppm = subprocess.run(["djpeg", "-pnm", path], check=True, capture_output=True).stdout
    parts, pos = [], 0
    while len(parts) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not ppm[end:end + 1].isspace():
            end += 1
        parts.append(ppm[pos:end])
        pos = end
    width, height = int(parts[1]), int(parts[2])
    if parts[0] == b"P5":  # a grey JPEG gives a grey map
        return np.frombuffer(ppm, dtype=np.uint8, count=width * height, offset=pos + 1).reshape(height, width)
    return np.frombuffer(ppm, dtype=np.uint8, count=width * height * 3, offset=pos + 1).reshape(height, width, 3)


def photos():
    out = []
    for rel in PHOTOS:
        path = os.path.join(SAMPLES, rel)
        if os.path.exists(path):
            out.append(read_png(path) if path.endswith(".png") else read_jpeg(path))
    return out


def crops(shape, rng, pictures):
    """Inputs for an image input [1, C, H, W]: a crop from the top left and from the middle of every
    photo (tiled when the photo is smaller), then seeded noise."""
    _, c, h, w = shape
    result = []
    for pic in pictures:
        reps = (-(-h // pic.shape[0]), -(-w // pic.shape[1]), 1)
        tiled = np.tile(pic, reps)
        for y, x in ((0, 0), ((tiled.shape[0] - h) // 2, (tiled.shape[1] - w) // 2)):
            crop = tiled[y:y + h, x:x + w, :].astype(np.float32) / 255.0
            planes = crop.transpose(2, 0, 1)
            result.append(np.resize(planes, (c, h, w))[None].astype(np.float32))
    result.append(rng.standard_normal(shape).astype(np.float32))
    return result


class Builder:
    """Nodes and weights of one graph, with seeded weights."""

    def __init__(self, seed):
        self.rng = np.random.default_rng(seed)
        self.nodes, self.inits, self.count = [], [], 0

    def name(self, stem):
        self.count += 1
        return f"{stem}{self.count}"

    def weight(self, shape, scale=None, data=None):
        n = self.name("w")
        if data is None:
            fan = int(np.prod(shape[1:])) if len(shape) > 1 else 1
            data = self.rng.standard_normal(shape).astype(np.float32) * (scale or (1.0 / np.sqrt(fan)))
        self.inits.append(numpy_helper.from_array(np.asarray(data), n))
        return n

    def op(self, kind, inputs, **attrs):
        out = self.name(kind.lower())
        self.nodes.append(helper.make_node(kind, inputs, [out], **attrs))
        return out

    def conv(self, x, cin, cout, k=3, stride=1, pad=None, group=1, bias=True):
        pad = k // 2 if pad is None else pad
        inputs = [x, self.weight([cout, cin // group, k, k])]
        if bias:
            inputs.append(self.weight([cout], scale=0.1))
        return self.op("Conv", inputs, kernel_shape=[k, k], strides=[stride, stride], pads=[pad] * 4, group=group)

    def bn(self, x, c):
        var = (self.rng.random(c) + 0.5).astype(np.float32)
        return self.op("BatchNormalization", [x, self.weight([c], data=(self.rng.random(c) + 0.5).astype(np.float32)),
                                              self.weight([c], scale=0.1), self.weight([c], scale=0.1),
                                              self.weight([c], data=var)], epsilon=1e-5)

    def prelu(self, x, c):
        return self.op("PRelu", [x, self.weight([c, 1, 1], data=(self.rng.random((c, 1, 1)) * 0.3).astype(np.float32))])

    def model(self, input_shape, outputs):
        graph = helper.make_graph(self.nodes, "g", [helper.make_tensor_value_info("x", TensorProto.FLOAT, input_shape)],
                                  [helper.make_empty_tensor_value_info(o) for o in outputs],
                                  self.inits)
        m = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="velmora-tests")
        m.ir_version = 8
        # The outputs are declared with the shapes onnx's own inference gives them.
        m = onnx.shape_inference.infer_shapes(m, strict_mode=True)
        onnx.checker.check_model(m, full_check=True)
        return m


def embedder(seed, size, widths, blocks, dim, flat_head=False):
    """An SFace-like embedder: a strided stem, blocks of depthwise and pointwise convolutions with PRelu
    and batch normalisation and residual sums, then global average (or, with flat_head, a pointwise
    convolution whose whole map is flattened), flatten and a product."""
    b = Builder(seed)
    x = b.prelu(b.bn(b.conv("x", 3, widths[0], stride=2), widths[0]), widths[0])
    c = widths[0]
    for stage, width in enumerate(widths):
        for i in range(blocks):
            stride = 2 if i == 0 and stage > 0 else 1
            d = b.prelu(b.bn(b.conv(x, c, c, stride=stride, group=c, bias=False), c), c)
            p = b.bn(b.conv(d, c, width, k=1, bias=False), width)
            x = b.op("Add", [p, x]) if stride == 1 and width == c else p
            c = width
    if flat_head:
        x = b.bn(b.conv(x, c, c, k=1, bias=False), c)
        side = size // 2 ** len(widths)
        c = c * side * side
    else:
        x = b.op("GlobalAveragePool", [x])
    x = b.op("Flatten", [x], axis=1)
    x = b.op("Gemm", [x, b.weight([dim, c]), b.weight([dim], scale=0.1)], transB=1)
    return b.model([1, 3, size, size], [x])


def detector(seed, size, width, named=False):
    """A YuNet-like detector: a strided backbone, a top-down path with nearest upsampling and sums,
    and heads at strides 8, 16 and 32 whose maps are turned into rows of anchors. A named one takes
    samples of 0 to 255 (scaled down first, as a trained detector's first layer would) and gives the
    twelve outputs the names the face detector looks for ("cls_8" ... "kps_32")."""
    b = Builder(seed)
    x = "x"
    if named:
        x = b.op("Mul", [x, b.weight([1], data=np.array([1.0 / 255.0], dtype=np.float32))])
    x = b.op("Relu", [b.bn(b.conv(x, 3, width, stride=2), width)])
    x = b.op("MaxPool", [x], kernel_shape=[2, 2], strides=[2, 2])
    feats, c = [], width
    for _ in range(3):
        x = b.op("Relu", [b.conv(x, c, c, k=1)])
        x = b.op("Relu", [b.bn(b.conv(x, c, c, group=c, bias=False), c)])
        x = b.conv(x, c, c, stride=2, group=c)
        x = b.op("Relu", [b.conv(x, c, c, k=1)])
        feats.append(x)
    scales = b.weight([4], data=np.array([1, 1, 2, 2], dtype=np.float32))
    up = b.op("Resize", [feats[2], "", scales], mode="nearest")
    feats[1] = b.op("Add", [feats[1], up])
    up = b.op("Resize", [feats[1], "", scales], mode="nearest", coordinate_transformation_mode="asymmetric",
              nearest_mode="floor")
    feats[0] = b.op("Add", [feats[0], up])
    outputs = []
    for stride, f in zip((8, 16, 32), feats):
        f = b.op("Relu", [b.conv(f, c, c, group=c)])
        for head, n in (("cls", 1), ("obj", 1), ("bbox", 4), ("kps", 10)):
            h = b.conv(f, c, n, k=1)
            if head in ("cls", "obj"):
                if named:  # a few tens of faces a photo pass the default score
                    h = b.op("Add", [h, b.weight([1], data=np.array([SCORE_SHIFT], dtype=np.float32))])
                h = b.op("Sigmoid", [h])
            t = b.op("Transpose", [h], perm=[0, 2, 3, 1])
            r = b.op("Reshape", [t, b.weight([3], data=np.array([1, -1, n], dtype=np.int64))])
            if named:
                b.nodes.append(helper.make_node("Identity", [r], [f"{head}_{stride}"]))
                r = f"{head}_{stride}"
            outputs.append(r)
    return b.model([1, 3, size, size], outputs)


def misc(seed):
    """The remaining operators in one graph: Identity, Dropout, Sub, Mul with broadcasting, Flatten by
    a negative axis, Reshape with a copied size, Gemm with transA, alpha and beta."""
    b = Builder(seed)
    x = b.op("Identity", ["x"])
    x = b.op("Dropout", [x])
    x = b.op("Sub", [x, b.weight([1, 4, 1, 1], scale=1.0)])
    x = b.op("Mul", [x, b.weight([1, 1, 1, 6], scale=1.0)])
    y = b.op("Flatten", [x], axis=-1)
    z = b.op("Reshape", [x, b.weight([2], data=np.array([0, -1], dtype=np.int64))])
    z = b.op("Gemm", [z, b.weight([120, 7]), b.weight([7])], transA=0, alpha=0.5, beta=2.0)
    w = b.op("Transpose", [x], perm=[3, 1, 0, 2])
    w = b.op("Sigmoid", [w])
    return b.model([1, 4, 5, 6], [y, z, w])


def write_tensor(path, a):
    a = np.ascontiguousarray(a, dtype="<f4")
    a.tofile(path + ".bin")
    with open(path + ".shape", "w") as f:
        f.write(",".join(str(d) for d in a.shape) + "\n")


def inferred_shapes(model):
    m = onnx.shape_inference.infer_shapes(model, strict_mode=True)
    lines = []
    for o in m.graph.output:
        dims = [str(d.dim_value) for d in o.type.tensor_type.shape.dim]
        lines.append(f"{o.name} {','.join(dims)}\n")
    return lines


def write_model(out, name, model, inputs):
    onnx.save(model, os.path.join(out, name + ".onnx"))
    with open(os.path.join(out, name + ".shapes"), "w") as f:
        f.writelines(inferred_shapes(model))
    for k, a in enumerate(inputs):
        write_tensor(os.path.join(out, f"{name}.in{k}"), a)
    with open(os.path.join(out, "models.txt"), "a") as f:
        f.write(f"{name} {len(inputs)}\n")


def models(out, bench):
    rng = np.random.default_rng(20240601)
    pictures = photos()
    made = {
        "embedder": (embedder(1, 48, [16, 24], 2, 8), [1, 3, 48, 48]),
        "detector": (detector(2, 64, 16), [1, 3, 64, 64]),
        "misc": (misc(3), [1, 4, 5, 6]),
    }
    for name, (model, shape) in made.items():
        inputs = crops(shape, rng, pictures) if name != "misc" else [rng.standard_normal(shape).astype(np.float32)]
        write_model(out, name, model, inputs)
    if bench:
        # About 58,000 weights at 640 x 640, and about 9.7 million at 112 x 112.
        # The photo crops only (the seeded noise dropped); the first one is the timed input.
        write_model(out, "yunet640", detector(4, 640, 86, named=True), crops([1, 3, 640, 640], rng, pictures)[:-1])
        write_model(out, "sface112", embedder(5, 112, [64, 128, 256, 512], 3, 340, flat_head=True),
                    crops([1, 3, 112, 112], rng, pictures)[:-1])


# Operator cases of libonnx-testdata: the ones that must run, and the ones that must be refused.
CONFORMANCE_RUN = [
    "test_conv_with_strides_padding", "test_conv_with_strides_no_padding",
    "test_conv_with_strides_and_asymmetric_padding",
    "test_gemm_all_attributes", "test_gemm_alpha", "test_gemm_beta", "test_gemm_default_matrix_bias",
    "test_gemm_default_no_bias", "test_gemm_default_scalar_bias", "test_gemm_default_single_elem_vector_bias",
    "test_gemm_default_vector_bias", "test_gemm_default_zero_bias", "test_gemm_transposeA", "test_gemm_transposeB",
    "test_prelu_broadcast", "test_prelu_example", "test_batchnorm_epsilon", "test_batchnorm_example",
    "test_maxpool_2d_default", "test_maxpool_2d_strides", "test_maxpool_2d_precomputed_strides",
    "test_reshape_extended_dims", "test_reshape_negative_dim", "test_reshape_negative_extended_dims",
    "test_reshape_one_dim", "test_reshape_reduced_dims", "test_reshape_reordered_all_dims",
    "test_reshape_reordered_last_dims", "test_reshape_zero_and_negative_dim", "test_reshape_zero_dim",
    "test_flatten_axis0", "test_flatten_axis1", "test_flatten_axis2", "test_flatten_axis3",
    "test_flatten_default_axis", "test_flatten_negative_axis1", "test_flatten_negative_axis2",
    "test_flatten_negative_axis3", "test_flatten_negative_axis4",
    "test_transpose_default", "test_transpose_all_permutations_0", "test_transpose_all_permutations_1",
    "test_transpose_all_permutations_2", "test_transpose_all_permutations_3", "test_transpose_all_permutations_4",
    "test_transpose_all_permutations_5",
    "test_add", "test_add_bcast", "test_sub", "test_sub_bcast", "test_sub_example", "test_mul", "test_mul_bcast",
    "test_mul_example", "test_relu", "test_sigmoid", "test_sigmoid_example", "test_identity", "test_dropout_default",
    "test_globalaveragepool", "test_globalaveragepool_precomputed", "test_resize_upsample_scales_nearest",
]
CONFORMANCE_REFUSE = [
    "test_conv_with_autopad_same", "test_maxpool_2d_ceil", "test_maxpool_2d_pads", "test_maxpool_2d_dilations",
    "test_maxpool_2d_same_upper", "test_batchnorm_example_training_mode", "test_reshape_allowzero_reordered",
    "test_add_uint8", "test_maxpool_2d_uint8", "test_convtranspose", "test_dropout_default_mask",
]


def conformance(out):
    root = "/usr/share/libonnx-testdata/data/node"
    with open(os.path.join(out, "cases.txt"), "w") as listing:
        for case, verdict in [(c, "run") for c in CONFORMANCE_RUN] + [(c, "refuse") for c in CONFORMANCE_REFUSE]:
            d = os.path.join(root, case)
            m = onnx.load(os.path.join(d, "model.onnx"))
            data = os.path.join(d, "test_data_set_0")
            # Data inputs after the first become weights; the weights leave the graph's inputs.
            for k, inp in enumerate(list(m.graph.input)[1:], start=1):
                t = onnx.load_tensor(os.path.join(data, f"input_{k}.pb"))
                t.name = inp.name
                m.graph.initializer.append(t)
            del m.graph.input[1:]
            for imp in m.opset_import:
                if imp.domain in ("", "ai.onnx") and imp.version < 10:
                    imp.version = 13
            onnx.save(m, os.path.join(out, case + ".onnx"))
            first = onnx.load_tensor(os.path.join(data, "input_0.pb"))
            if first.data_type == TensorProto.FLOAT:
                write_tensor(os.path.join(out, case + ".in0"), numpy_helper.to_array(first))
            for k in range(len(m.graph.output)):
                p = os.path.join(data, f"output_{k}.pb")
                a = numpy_helper.to_array(onnx.load_tensor(p))
                if a.dtype == np.float32:
                    write_tensor(os.path.join(out, f"{case}.out{k}"), a)
            listing.write(f"{case} {verdict}\n")


if __name__ == "__main__":
    what, where = sys.argv[1], sys.argv[2]
    os.makedirs(where, exist_ok=True)
    if what == "models":
        models(where, "--bench" in sys.argv)
    else:
        conformance(where)
