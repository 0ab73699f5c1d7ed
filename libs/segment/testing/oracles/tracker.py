"""The click decoder's prediction in numpy, on a checkpoint in the safetensors format and the neck's three
levels of one picture (float32 files level0.bin … level2.bin with sizes in level{i}.shape "1,C,H,W").

    python3 tracker.py CHECKPOINT DIR HEADS IMAGE CLICKS MULTIMASK

CLICKS is "x:y:label;…" (empty for none); MULTIMASK 0 or 1. DIR gets masks.bin (4, 4S, 4S), ious.bin (4),
object.bin (1) and chosen.bin (1: the index of the chosen candidate) as float32.
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from text_encoder import read  # noqa: E402


def main(path, folder, heads, image, clicks, multimask):
    t = read(path)
    g = lambda name: t["tracker_model." + name]
    levels = []
    for i in range(3):
        with open(os.path.join(folder, f"level{i}.shape")) as f:
            shape = [int(v) for v in f.read().split(",")]
        levels.append(np.fromfile(os.path.join(folder, f"level{i}.bin"), "<f4").reshape(shape)[0].astype(np.float64))
    d, s = levels[2].shape[0], levels[2].shape[1]
    md = "mask_decoder."

    def ln(x, p, eps=1e-5):
        m = x.mean(-1, keepdims=True)
        v = ((x - m) ** 2).mean(-1, keepdims=True)
        return (x - m) / np.sqrt(v + eps) * g(p + ".weight") + g(p + ".bias")

    def lin(x, p):
        return x @ g(p + ".weight").T + g(p + ".bias")

    def attn(p, q_in, k_in, v_in):
        q, k, v = lin(q_in, p + ".q_proj"), lin(k_in, p + ".k_proj"), lin(v_in, p + ".v_proj")
        w = q.shape[-1] // heads
        parts = []
        for h in range(heads):
            sc = q[:, h * w:(h + 1) * w] @ k[:, h * w:(h + 1) * w].T / math.sqrt(w)
            sc = np.exp(sc - sc.max(-1, keepdims=True))
            parts.append(sc / sc.sum(-1, keepdims=True) @ v[:, h * w:(h + 1) * w])
        return lin(np.concatenate(parts, -1), p + ".o_proj")

    def ff(x, p, sigmoid=False):
        x = np.maximum(lin(x, p + ".proj_in"), 0)
        i = 0
        while f"tracker_model.{p}.layers.{i}.weight" in t:
            x = np.maximum(lin(x, f"{p}.layers.{i}"), 0)
            i += 1
        x = lin(x, p + ".proj_out")
        return 1 / (1 + np.exp(-x)) if sigmoid else x

    def fourier(gauss, u, v):
        a = (u * gauss[0] + v * gauss[1]) * 2 * math.pi
        return np.concatenate([np.sin(a), np.cos(a)])

    def conv1(x, p):
        return np.einsum("oc,chw->ohw", g(p + ".weight")[:, :, 0, 0], x) + g(p + ".bias")[:, None, None]

    def convt(x, p):
        w = g(p + ".weight")  # (in, out, 2, 2)
        c, h, wd = x.shape
        out = np.zeros((w.shape[1], 2 * h, 2 * wd))
        for a in range(2):
            for b in range(2):
                out[:, a::2, b::2] = np.einsum("io,ihw->ohw", w[:, :, a, b], x)
        return out + g(p + ".bias")[:, None, None]

    erf = np.vectorize(math.erf)
    gelu = lambda x: 0.5 * x * (1 + erf(x / math.sqrt(2)))

    image_gauss = g("shared_image_embedding.positional_embedding")
    table = np.array([fourier(image_gauss, (c + 0.5) / s * 2 - 1, (r + 0.5) / s * 2 - 1) for r in range(s) for c in range(s)])

    click_gauss = g("prompt_encoder.shared_embedding.positional_embedding")
    prompt = []
    for item in [c for c in clicks.split(";") if c]:
        x, y, label = item.split(":")
        u = (float(x) * image + 0.5) / image * 2 - 1
        v = (float(y) * image + 0.5) / image * 2 - 1
        e = fourier(click_gauss, u, v)
        if int(label) < 4:
            e = e + g("prompt_encoder.point_embed.weight")[int(label)]
        prompt.append(e)
    prompt.append(g("prompt_encoder.not_a_point_embed.weight")[0])
    tokens = np.concatenate([g(md + "obj_score_token.weight"), g(md + "iou_token.weight"), g(md + "mask_tokens.weight"), np.array(prompt)], 0)

    skip0 = conv1(levels[0], md + "conv_s0")
    skip1 = conv1(levels[1], md + "conv_s1")
    keys = (levels[2] + g("prompt_encoder.no_mask_embed.weight")[0][:, None, None]).reshape(d, s * s).T
    queries = tokens
    for i in range(2):
        p = f"{md}transformer.layers.{i}."
        if i == 0:
            queries = attn(p + "self_attn", queries, queries, queries)
        else:
            q = queries + tokens
            queries = queries + attn(p + "self_attn", q, q, queries)
        queries = ln(queries, p + "layer_norm1")
        queries = ln(queries + attn(p + "cross_attn_token_to_image", queries + tokens, keys + table, keys), p + "layer_norm2")
        queries = ln(queries + ff(queries, p + "mlp"), p + "layer_norm3")
        keys = ln(keys + attn(p + "cross_attn_image_to_token", keys + table, queries + tokens, queries), p + "layer_norm4")
    queries = queries + attn(md + "transformer.final_attn_token_to_image", queries + tokens, keys + table, keys)
    queries = ln(queries, md + "transformer.layer_norm_final_attn")

    fm = keys.T.reshape(d, s, s)
    fm = convt(fm, md + "upscale_conv1") + skip1
    fm = gelu(ln(fm.transpose(1, 2, 0), md + "upscale_layer_norm", 1e-6).transpose(2, 0, 1))
    fm = gelu(convt(fm, md + "upscale_conv2") + skip0)
    hyper = np.array([ff(queries[2 + i], f"{md}output_hypernetworks_mlps.{i}") for i in range(4)])
    masks = hyper @ fm.reshape(fm.shape[0], -1)
    ious = ff(queries[1], md + "iou_prediction_head", True)
    obj = ff(queries[0], md + "pred_obj_score_head")

    def best():
        b = 1 if ious[1] > ious[2] else 2
        return b if ious[b] > ious[3] else 3

    inner, outer = (masks[0] > 0.05).sum(), (masks[0] > -0.05).sum()
    chosen = best() if multimask == "1" or (outer > 0 and inner / outer < 0.98) else 0
    side = fm.shape[1]
    for name, a in (("masks", masks.reshape(4, side, side)), ("ious", ious), ("object", obj), ("chosen", np.array([chosen]))):
        np.asarray(a, np.float64).astype("<f4").tofile(os.path.join(folder, name + ".bin"))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
