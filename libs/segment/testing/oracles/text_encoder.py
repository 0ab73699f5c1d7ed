"""The text encoder in numpy, on a checkpoint in the safetensors format (read here with the standard
library and numpy, not by the program's reader).

    python3 text_encoder.py CHECKPOINT PREFIX HEADS IDS FLAGS OUT

IDS and FLAGS are comma-separated (flags 0 or 1); OUT gets the features (1, L, width) as float32.
"""
import json
import math
import struct
import sys

import numpy as np


def read(path):
    with open(path, "rb") as f:
        blob = f.read()
    (n,) = struct.unpack("<Q", blob[:8])
    header = json.loads(blob[8:8 + n])
    data = blob[8 + n:]
    out = {}
    for name, e in header.items():
        if name == "__metadata__":
            continue
        b, end = e["data_offsets"]
        out[name] = np.frombuffer(data[b:end], "<f4").reshape(e["shape"]).astype(np.float64)
    return out


def encode(t, prefix, heads, ids, real):
    """Features (L, width) of the ids with their flags."""
    g = lambda name: t[prefix + "." + name]
    n = len(ids)
    lowest = float(np.finfo(np.float32).min)
    mask = np.array([[0.0 if j <= i and real[j] else lowest for j in range(n)] for i in range(n)])
    erf = np.vectorize(math.erf)

    def ln(x, p):
        m = x.mean(-1, keepdims=True)
        v = ((x - m) ** 2).mean(-1, keepdims=True)
        return (x - m) / np.sqrt(v + 1e-5) * g(p + ".weight") + g(p + ".bias")

    def lin(x, p):
        return x @ g(p + ".weight").T + g(p + ".bias")

    x = g("embeddings.token_embedding.weight")[ids] + g("embeddings.position_embedding.weight")
    layer = 0
    while prefix + f".encoder.layers.{layer}.layer_norm1.weight" in t:
        p = f"encoder.layers.{layer}."
        y = ln(x, p + "layer_norm1")
        q, k, v = (lin(y, p + "self_attn." + s) for s in ("q_proj", "k_proj", "v_proj"))
        d = x.shape[-1] // heads
        parts = []
        for h in range(heads):
            s = q[:, h * d:(h + 1) * d] @ k[:, h * d:(h + 1) * d].T / math.sqrt(d) + mask
            s = np.exp(s - s.max(-1, keepdims=True))
            parts.append(s / s.sum(-1, keepdims=True) @ v[:, h * d:(h + 1) * d])
        x = x + lin(np.concatenate(parts, -1), p + "self_attn.out_proj")
        h1 = lin(ln(x, p + "layer_norm2"), p + "mlp.fc1")
        x = x + lin(0.5 * h1 * (1 + erf(h1 / math.sqrt(2))), p + "mlp.fc2")
        layer += 1
    return ln(x, "final_layer_norm")


def main(path, prefix, heads, ids, flags, out):
    ids = [int(v) for v in ids.split(",")]
    real = [v == "1" for v in flags.split(",")]
    encode(read(path), prefix, heads, ids, real).astype("<f4").tofile(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
