"""One-operator ONNX graphs for the segmentation model's tensor operations, with their inputs.

    python3 make_oracles.py OUT

For each case NAME the folder gets NAME.onnx, its input NAME.in.bin with NAME.in.shape, the constant
operands NAME.w<k>.bin with NAME.w<k>.shape (the graph's initialisers, in order), and a line
"NAME" in cases.txt. Cases that ONNX Runtime cannot run the way the operation is defined carry a numpy
reference NAME.ref.bin instead of a graph (the line then reads "NAME ref").
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17


def write_tensor(path, a):
    a = np.ascontiguousarray(a, dtype="<f4")
    a.tofile(path + ".bin")
    with open(path + ".shape", "w") as f:
        f.write(",".join(str(d) for d in a.shape) + "\n")


class Out:
    def __init__(self, folder):
        self.folder = folder
        self.lines = []

    def case(self, name, op, x, weights, out_rank, attrs=None, extra_inputs=(), graph_nodes=None):
        """A graph of one node `op` (or the given nodes) on input X and the weights as initialisers."""
        inits = []
        names = ["X"]
        for k, w in enumerate(weights):
            inits.append(numpy_helper.from_array(np.asarray(w), f"W{k}"))
            names.append(f"W{k}")
            if np.asarray(w).dtype == np.float32:
                write_tensor(os.path.join(self.folder, f"{name}.w{k}"), w)
        nodes = graph_nodes or [helper.make_node(op, list(names) + list(extra_inputs), ["Y"], **(attrs or {}))]
        graph = helper.make_graph(
            nodes, name,
            [helper.make_tensor_value_info("X", TensorProto.FLOAT, list(x.shape))],
            [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [f"y{i}" for i in range(out_rank)])],
            inits)
        model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 8
        onnx.checker.check_model(model, full_check=True)
        onnx.save(model, os.path.join(self.folder, name + ".onnx"))
        write_tensor(os.path.join(self.folder, name + ".in"), x)
        self.lines.append(name)

    def reference(self, name, x, weights, ref):
        write_tensor(os.path.join(self.folder, name + ".in"), x)
        for k, w in enumerate(weights):
            write_tensor(os.path.join(self.folder, f"{name}.w{k}"), w)
        write_tensor(os.path.join(self.folder, name + ".ref"), ref)
        self.lines.append(name + " ref")


def main(folder):
    rng = np.random.default_rng(20251217)
    f32 = lambda *s: rng.standard_normal(s).astype(np.float32)
    o = Out(folder)
    o.case("matmul", "MatMul", f32(2, 3, 37, 53), [f32(53, 29)], 4)
    o.case("matmul_batched", "MatMul", f32(2, 3, 37, 53), [f32(2, 3, 53, 29)], 4)
    # Few rows and many columns: the product is cut by columns as well.
    o.case("matmul_wide", "MatMul", f32(5, 64), [f32(64, 700)], 2)
    scores = f32(4, 7, 33) * 8
    lowest = np.float32(-3.4028235e38)
    scores[0, 2, :] = lowest  # a fully masked row
    scores[1, :, 5:] = lowest  # padded keys
    o.case("softmax", "Softmax", scores, [], 3, {"axis": -1})
    o.case("layer_norm", "LayerNormalization", f32(3, 50, 256) * 3 + 1, [f32(256), f32(256)], 3,
           {"axis": -1, "epsilon": 1e-6})
    x = f32(4000) * 3
    gelu = [
        helper.make_node("Constant", [], ["S"], value=numpy_helper.from_array(np.array(1.4142135623730951, np.float32))),
        helper.make_node("Div", ["X", "S"], ["D"]),
        helper.make_node("Erf", ["D"], ["E"]),
        helper.make_node("Constant", [], ["One"], value=numpy_helper.from_array(np.array(1.0, np.float32))),
        helper.make_node("Add", ["E", "One"], ["A"]),
        helper.make_node("Mul", ["X", "A"], ["M"]),
        helper.make_node("Constant", [], ["Half"], value=numpy_helper.from_array(np.array(0.5, np.float32))),
        helper.make_node("Mul", ["M", "Half"], ["Y"]),
    ]
    o.case("gelu", None, x, [], 1, graph_nodes=gelu)
    o.case("conv3x3", "Conv", f32(2, 5, 37, 41), [f32(7, 5, 3, 3), f32(7)], 4, {"pads": [1, 1, 1, 1]})
    o.case("conv_patch", "Conv", f32(1, 3, 56, 70), [f32(8, 3, 14, 14)], 4, {"strides": [14, 14]})
    o.case("conv_stride2", "Conv", f32(1, 4, 33, 30), [f32(6, 4, 3, 3), f32(6)], 4,
           {"strides": [2, 2], "pads": [1, 1, 1, 1]})
    o.case("conv_transpose", "ConvTranspose", f32(2, 6, 9, 11), [f32(6, 4, 2, 2), f32(4)], 4, {"strides": [2, 2]})
    # More than one band of input rows, and a 1 × 1 kernel over more than one block of pixels.
    o.case("conv_transpose_bands", "ConvTranspose", f32(1, 6, 40, 30), [f32(6, 4, 2, 2), f32(4)], 4,
           {"strides": [2, 2]})
    o.case("conv1x1", "Conv", f32(1, 8, 40, 30), [f32(5, 8, 1, 1), f32(5)], 4)
    o.case("max_pool", "MaxPool", f32(1, 3, 9, 10), [], 4, {"kernel_shape": [2, 2], "strides": [2, 2]})
    o.case("resize", "Resize", f32(1, 3, 5, 7), [], 4,
           {"mode": "nearest", "coordinate_transformation_mode": "asymmetric", "nearest_mode": "floor"},
           extra_inputs=["", "Scales"],
           graph_nodes=[helper.make_node("Constant", [], ["Scales"],
                                         value=numpy_helper.from_array(np.array([1, 1, 2, 2], np.float32))),
                        helper.make_node("Resize", ["X", "", "Scales"], ["Y"], mode="nearest",
                                         coordinate_transformation_mode="asymmetric", nearest_mode="floor")])
    o.case("gather", "Gather", f32(100, 16), [np.array([3, 0, 99, 42, 3], np.int64)], 2, {"axis": 0})
    # Group normalisation (per-channel scale and bias) as the numpy reference.
    x = f32(2, 8, 6, 5) * 2 + 0.5
    w, b = f32(8), f32(8)
    g = x.reshape(2, 4, -1).astype(np.float64)
    norm = (g - g.mean(-1, keepdims=True)) / np.sqrt(g.var(-1, keepdims=True) + 1e-5)
    ref = norm.reshape(x.shape) * w.reshape(1, 8, 1, 1) + b.reshape(1, 8, 1, 1)
    o.reference("group_norm", x, [w, b], ref.astype(np.float32))
    with open(os.path.join(folder, "cases.txt"), "w") as f:
        f.write("\n".join(o.lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
