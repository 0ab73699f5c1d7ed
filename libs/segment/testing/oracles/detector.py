"""The detector's prediction in numpy, on a checkpoint in the safetensors format and the neck's three
levels of one picture (the program's output, as float32 files level0.bin … level2.bin with sizes in
level{i}.shape "1,C,H,W").

    python3 detector.py CHECKPOINT DIR HEADS TEXT_HEADS IDS FLAGS

DIR gets scores.bin (Q), boxes.bin (Q, 4), masks.bin (Q, 4S, 4S) and presence.bin (1) as float32.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text_encoder import encode, read  # noqa: E402

LOWEST = float(np.finfo(np.float32).min)


def main(path, folder, heads, text_heads, ids, flags):
    t = read(path)
    g = lambda name: t["detector_model." + name]
    ids = [int(v) for v in ids.split(",")]
    real = [v == "1" for v in flags.split(",")]
    levels = []
    for i in range(3):
        with open(os.path.join(folder, f"level{i}.shape")) as f:
            shape = [int(v) for v in f.read().split(",")]
        levels.append(np.fromfile(os.path.join(folder, f"level{i}.bin"), "<f4").reshape(shape)[0].astype(np.float64))
    d, s = levels[2].shape[0], levels[2].shape[1]

    def ln(x, p, eps=1e-5):
        m = x.mean(-1, keepdims=True)
        v = ((x - m) ** 2).mean(-1, keepdims=True)
        return (x - m) / np.sqrt(v + eps) * g(p + ".weight") + g(p + ".bias")

    def lin(x, p):
        return x @ g(p + ".weight").T + g(p + ".bias")

    def layers(x, p, count):
        for i in range(1, count + 1):
            x = lin(x, f"{p}.layer{i}")
            if i < count:
                x = np.maximum(x, 0)
        return x

    def attn(p, q_in, k_in, v_in, bias=None):
        q, k, v = lin(q_in, p + ".q_proj"), lin(k_in, p + ".k_proj"), lin(v_in, p + ".v_proj")
        w = d // heads
        parts = []
        for h in range(heads):
            sc = q[:, h * w:(h + 1) * w] @ k[:, h * w:(h + 1) * w].T / math.sqrt(w)
            if bias is not None:
                sc = sc + (bias[h] if bias.ndim == 3 else bias)
            sc = np.exp(sc - sc.max(-1, keepdims=True))
            parts.append(sc / sc.sum(-1, keepdims=True) @ v[:, h * w:(h + 1) * w])
        return lin(np.concatenate(parts, -1), p + ".o_proj")

    def mlp(x, p):
        return lin(np.maximum(lin(x, p + ".fc1"), 0), p + ".fc2")

    sigmoid = lambda x: 1 / (1 + np.exp(-x))

    def inverse_sigmoid(x):
        x = np.clip(x, 0, 1)
        return np.log(np.maximum(x, 1e-3) / np.maximum(1 - x, 1e-3))

    def xyxy(b):
        return np.stack([b[:, 0] - b[:, 2] / 2, b[:, 1] - b[:, 3] / 2, b[:, 0] + b[:, 2] / 2, b[:, 1] + b[:, 3] / 2], -1)

    # Tokens and their sine positions.
    tokens = levels[2].reshape(d, s * s).T
    f = d // 2
    pos = np.zeros((2 * f, s, s))
    for i in range(f):
        tt = 10000.0 ** (2 * (i // 2) / f)
        for r in range(s):
            for c in range(s):
                y = (r + 1) / (s + 1e-6) * 2 * math.pi
                x = (c + 1) / (s + 1e-6) * 2 * math.pi
                fn = math.sin if i % 2 == 0 else math.cos
                pos[i, r, c] = fn(y / tt)
                pos[f + i, r, c] = fn(x / tt)
    pos = pos.reshape(2 * f, s * s).T

    text = lin(encode(t, "detector_model.text_encoder.text_model", text_heads, ids, real), "text_projection")
    text_bias = np.array([0.0 if r else LOWEST for r in real])

    x = tokens
    e = 0
    while f"detector_model.detr_encoder.layers.{e}.layer_norm1.weight" in t:
        p = f"detr_encoder.layers.{e}."
        h = ln(x, p + "layer_norm1")
        q = h + pos
        x = x + attn(p + "self_attn", q, q, h)
        x = x + attn(p + "cross_attn", ln(x, p + "layer_norm2"), text, text, text_bias)
        x = x + mlp(ln(x, p + "layer_norm3"), p + "mlp")
        e += 1
    memory = x

    def box_sine(r):
        div = np.array([10000.0 ** (2 * (i // 2) / f) for i in range(f)])
        out = []
        for k in (1, 0, 2, 3):
            a = r[:, k:k + 1] * 2 * math.pi / div
            out.append(np.where(np.arange(f) % 2 == 0, np.sin(a), np.cos(a)))
        return np.concatenate(out, -1)

    def log_scaled(dist):
        v = 8 * dist
        return np.sign(v) * np.log1p(np.abs(v)) / math.log(8)

    def rpb(r):
        c = xyxy(r)
        ramp = np.arange(s) / s
        dy = log_scaled(ramp[None, :, None] - c[:, None, [1, 3]])
        dx = log_scaled(ramp[None, :, None] - c[:, None, [0, 2]])
        by = layers(dy, "detr_decoder.box_rpb_embed_y", 2)  # (Q, S, H)
        bx = layers(dx, "detr_decoder.box_rpb_embed_x", 2)
        b = by[:, :, None, :] + bx[:, None, :, :]  # (Q, S, S, H)
        b = b.reshape(r.shape[0], s * s, heads).transpose(2, 0, 1)
        return np.concatenate([np.zeros((heads, 1, s * s)), b], 1)

    boxes = sigmoid(g("detr_decoder.reference_points.weight"))
    qt = np.concatenate([g("detr_decoder.presence_token.weight"), g("detr_decoder.query_embed.weight")], 0)
    keys = memory + pos
    presence = -10.0
    i = 0
    while f"detector_model.detr_decoder.layers.{i}.self_attn.q_proj.weight" in t:
        p = f"detr_decoder.layers.{i}."
        pp = layers(box_sine(boxes), "detr_decoder.ref_point_head", 2)
        pp = np.concatenate([np.zeros((1, d)), pp], 0)
        bias = rpb(boxes)
        q = qt + pp
        qt = ln(qt + attn(p + "self_attn", q, q, qt), p + "self_attn_layer_norm")
        qt = ln(qt + attn(p + "text_cross_attn", qt + pp, text, text, text_bias), p + "text_cross_attn_layer_norm")
        qt = ln(qt + attn(p + "vision_cross_attn", qt + pp, keys, memory, bias), p + "vision_cross_attn_layer_norm")
        qt = ln(qt + mlp(qt, p + "mlp"), p + "mlp_layer_norm")
        hs = ln(qt[1:], "detr_decoder.output_layer_norm")
        boxes = sigmoid(inverse_sigmoid(boxes) + layers(hs, "detr_decoder.box_head", 3))
        presence = float(np.clip(layers(ln(qt[:1], "detr_decoder.presence_layer_norm"), "detr_decoder.presence_head", 3)[0, 0], -10, 10))
        i += 1

    u = ln(text + layers(text, "dot_product_scoring.text_mlp", 2), "dot_product_scoring.text_mlp_out_norm")
    w = np.array([1.0 if r else 0.0 for r in real])
    pooled = (w[:, None] * u).sum(0) / max(w.sum(), 1.0)
    z = lin(hs, "dot_product_scoring.query_proj")
    y = lin(pooled, "dot_product_scoring.text_proj")
    scores = np.clip(z @ y / math.sqrt(d), -12, 12)

    def conv3(x, p):
        wt = g(p + ".weight")
        xp = np.pad(x, ((0, 0), (1, 1), (1, 1)))
        hh, ww = x.shape[1:]
        out = np.zeros((wt.shape[0], hh, ww))
        for a in range(3):
            for b in range(3):
                out += np.einsum("oc,chw->ohw", wt[:, :, a, b], xp[:, a:a + hh, b:b + ww])
        return out + g(p + ".bias")[:, None, None]

    def group_norm(x, p):
        c, hh, ww = x.shape
        y = x.reshape(8, c // 8, hh, ww)
        y = (y - y.mean((1, 2, 3), keepdims=True)) / np.sqrt(y.var((1, 2, 3), keepdims=True) + 1e-5)
        return y.reshape(c, hh, ww) * g(p + ".weight")[:, None, None] + g(p + ".bias")[:, None, None]

    xm = memory + attn("mask_decoder.prompt_cross_attn", ln(memory, "mask_decoder.prompt_cross_attn_norm"), text, text, text_bias)
    fm = xm.T.reshape(d, s, s)
    for stage, skip in ((0, levels[1]), (1, levels[0])):
        k = skip.shape[1] // fm.shape[1]
        fm = fm.repeat(k, 1).repeat(k, 2) + skip
        pd = "mask_decoder.pixel_decoder."
        fm = np.maximum(group_norm(conv3(fm, pd + f"conv_layers.{stage}"), pd + f"norms.{stage}"), 0)
    ew = g("mask_decoder.instance_projection.weight")[:, :, 0, 0]
    emap = np.einsum("oc,chw->ohw", ew, fm) + g("mask_decoder.instance_projection.bias")[:, None, None]
    emb = hs
    for j in range(3):
        emb = lin(emb, f"mask_decoder.mask_embedder.layers.{j}")
        if j < 2:
            emb = np.maximum(emb, 0)
    masks = emb @ emap.reshape(d, -1)

    for name, a in (("scores", scores), ("boxes", xyxy(boxes)), ("masks", masks), ("presence", np.array([presence]))):
        a.astype("<f4").tofile(os.path.join(folder, name + ".bin"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
