"""One backbone transformer layer without rotary positions, as ONNX graphs, with its weights in a
safetensors file written here by the standard library (not by the program's test writer).

    python3 make_layer.py OUT [grid window width heads mlp]

OUT gets layer.safetensors (names "layer.layer_norm1.weight" …), x.bin (1, grid, grid, width) and two
graphs on that input: layer_window.onnx (attention within window × window cells) and layer_global.onnx.
"""
import json
import os
import struct
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main(out, grid=72, window=24, width=1024, heads=16, mlp=4736):
    rng = np.random.default_rng(7)
    scale = 1.0 / np.sqrt(width)
    names = {}

    def weight(name, shape, s=scale, offset=0.0):
        a = (rng.standard_normal(shape) * s + offset).astype(np.float32)
        names[name] = a
        return a

    weight("layer.layer_norm1.weight", [width], 0.1, 1.0)
    weight("layer.layer_norm1.bias", [width], 0.1)
    for p in ("q_proj", "k_proj", "v_proj", "o_proj"):
        weight(f"layer.attention.{p}.weight", [width, width])
        weight(f"layer.attention.{p}.bias", [width], 0.1)
    weight("layer.layer_norm2.weight", [width], 0.1, 1.0)
    weight("layer.layer_norm2.bias", [width], 0.1)
    weight("layer.mlp.fc1.weight", [mlp, width])
    weight("layer.mlp.fc1.bias", [mlp], 0.1)
    weight("layer.mlp.fc2.weight", [width, mlp], 1.0 / np.sqrt(mlp))
    weight("layer.mlp.fc2.bias", [width], 0.1)

    header, data = {}, bytearray()
    for name, a in names.items():
        header[name] = {"dtype": "F32", "shape": list(a.shape), "data_offsets": [len(data), len(data) + a.nbytes]}
        data += a.astype("<f4").tobytes()
    text = json.dumps(header).encode()
    text += b" " * (-len(text) % 8)
    with open(os.path.join(out, "layer.safetensors"), "wb") as f:
        f.write(struct.pack("<Q", len(text)) + text + bytes(data))

    x = rng.standard_normal([1, grid, grid, width]).astype(np.float32)
    x.astype("<f4").tofile(os.path.join(out, "x.bin"))

    hw = width // heads
    for kind in ("window", "global"):
        inits, nodes = [], []

        def const(name, a):
            inits.append(numpy_helper.from_array(np.asarray(a), name))
            return name

        def node(op, ins, **attrs):
            y = f"t{len(nodes)}"
            nodes.append(helper.make_node(op, ins, [y], **attrs))
            return y

        def linear(x, prefix):
            w = const(prefix + ".wt", names[prefix + ".weight"].T.copy())
            b = const(prefix + ".b", names[prefix + ".bias"])
            return node("Add", [node("MatMul", [x, w]), b])

        def ln(x, prefix):
            return node("LayerNormalization", [x, const(prefix + ".g", names[prefix + ".weight"]),
                                               const(prefix + ".b", names[prefix + ".bias"])],
                        axis=-1, epsilon=1e-6)

        y = ln("X", "layer.layer_norm1")
        if kind == "window":
            e, nw = window, grid // window
            y = node("Reshape", [y, const("s1", np.array([1, nw, e, nw, e, width], np.int64))])
            y = node("Transpose", [y], perm=[0, 1, 3, 2, 4, 5])
            batch, n = nw * nw, e * e
        else:
            batch, n = 1, grid * grid
        y = node("Reshape", [y, const("s2", np.array([batch, n, width], np.int64))])
        split = const("s3", np.array([batch, n, heads, hw], np.int64))
        q, k, v = (node("Transpose", [node("Reshape", [linear(y, f"layer.attention.{p}"), split])], perm=[0, 2, 1, 3])
                   for p in ("q_proj", "k_proj", "v_proj"))
        s = node("MatMul", [q, node("Transpose", [k], perm=[0, 1, 3, 2])])
        s = node("Mul", [s, const("scale", np.array(1.0 / np.sqrt(hw), np.float32))])
        a = node("MatMul", [node("Softmax", [s], axis=-1), v])
        a = node("Reshape", [node("Transpose", [a], perm=[0, 2, 1, 3]), const("s4", np.array([batch, n, width], np.int64))])
        o = linear(a, "layer.attention.o_proj")
        if kind == "window":
            o = node("Reshape", [o, const("s5", np.array([1, nw, nw, e, e, width], np.int64))])
            o = node("Transpose", [o], perm=[0, 1, 3, 2, 4, 5])
        o = node("Reshape", [o, const("s6", np.array([1, grid, grid, width], np.int64))])
        x1 = node("Add", ["X", o])
        h = linear(ln(x1, "layer.layer_norm2"), "layer.mlp.fc1")
        g = node("Mul", [node("Mul", [h, node("Add", [node("Erf", [node("Div", [h, const("sqrt2", np.array(np.sqrt(2.0), np.float32))])]),
                                                       const("one", np.array(1.0, np.float32))])]),
                         const("half", np.array(0.5, np.float32))])
        out_name = node("Add", [x1, linear(g, "layer.mlp.fc2")])
        nodes[-1].output[0] = "Y"
        graph = helper.make_graph(nodes, "layer_" + kind,
                                  [helper.make_tensor_value_info("X", TensorProto.FLOAT, [1, grid, grid, width])],
                                  [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [1, grid, grid, width])], inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
        model.ir_version = 8
        onnx.checker.check_model(model)
        onnx.save(model, os.path.join(out, f"layer_{kind}.onnx"))
        del out_name


if __name__ == "__main__":
    main(sys.argv[1], *[int(a) for a in sys.argv[2:]])
