#!/usr/bin/python3
"""Fixtures and numpy references for the tagging tests.

Usage: tagging_fixtures.py KIND OUT_DIR

Every kind writes its inputs and the answers a plain numpy reading of the arithmetic gives, as
raw little-endian float32 files (".f32") or JSON, into OUT_DIR. The tests compare the engine with
these answers. Networks are made with onnx.helper and stay tiny.
"""
import json
import os
import sys

import numpy as np

RNG = np.random.default_rng(20261216)


def f32(path, values):
    np.asarray(values, dtype="<f4").tofile(path)


def front_end(x, bank):
    """The music model's front end: 1024-sample periodic Hann frames every 480 samples, power
    spectrum, 64 bands in dB (floor 1e-10), reflected edges."""
    x = np.asarray(x, dtype=np.float64)
    n = len(x)
    frames = n // 480 + 1
    k = np.arange(1024, dtype=np.float32)
    window = (np.float32(0.5) - np.float32(0.5) * np.cos(k * np.float32(6.2831855) * np.float32(1 / 1024))).astype(np.float64)
    out = np.zeros((frames, 64))
    m = 2 * n - 2
    for i in range(frames):
        p = i * 480 - 512 + np.arange(1024)
        if n == 1:
            seg = np.full(1024, x[0])
        else:
            q = np.mod(p, m)
            seg = np.where(q < n, x[np.minimum(q, n - 1)], x[np.clip(m - q, 0, n - 1)])
        spec = np.fft.rfft(seg * window)
        power = spec.real ** 2 + spec.imag ** 2
        e = power @ bank.astype(np.float64)
        out[i] = np.where(bank.any(axis=0), 10 * np.log10(np.maximum(e, 1e-10)), -100.0)
    return out


def kind_frontend(out):
    bank = RNG.uniform(0, 1, size=(513, 64)).astype(np.float32)
    bank[RNG.uniform(size=bank.shape) < 0.7] = 0
    bank[:, 5] = 0          # a band without weights
    bank[:, 7] = 0
    bank[512, 7] = 0.5      # a band whose only weight is the last bin
    f32(os.path.join(out, "melfb.f32"), bank.reshape(-1))
    for name, n in (("one", 1), ("short", 1000), ("long", 2400)):
        x = RNG.uniform(-0.5, 0.5, size=n).astype(np.float32)
        f32(os.path.join(out, f"{name}.f32"), x)
        f32(os.path.join(out, f"{name}_expected.f32"), front_end(x, bank).reshape(-1))


def cubic(x):
    x = np.abs(x)
    return np.where(x <= 1, 1.25 * x ** 3 - 2.25 * x ** 2 + 1,
                    np.where(x < 2, -0.75 * x ** 3 + 3.75 * x ** 2 - 6 * x + 3, 0))


def stretch(frames, r):
    m = len(frames)
    c = m - 1
    out = np.zeros((r, frames.shape[1]))
    for i in range(r):
        p = c / (r - 1) * i
        k = int(np.floor(p))
        t = p - k
        for j, d in zip(range(-1, 3), (t + 1, t, 1 - t, 2 - t)):
            out[i] += cubic(d) * frames[min(max(k + j, 0), c)]
    return out


def kind_stretch(out):
    frames = RNG.normal(size=(1001, 64)).astype(np.float32)
    f32(os.path.join(out, "frames.f32"), frames.reshape(-1))
    f32(os.path.join(out, "expected.f32"), stretch(frames.astype(np.float64), 1024).reshape(-1))


def kind_layer(out):
    x = RNG.normal(size=12).astype(np.float32)
    cues = np.abs(RNG.normal(size=4)).astype(np.float32)
    hw = RNG.normal(size=(6, 12)).astype(np.float32)
    hb = RNG.normal(size=6).astype(np.float32)
    w = RNG.normal(size=(3, 6)).astype(np.float32)
    b = RNG.normal(size=3).astype(np.float32)
    cmean = RNG.normal(size=4).astype(np.float32)
    cstd = np.abs(RNG.normal(size=4)).astype(np.float32) + 0.1
    cw = RNG.normal(size=(3, 4)).astype(np.float32)
    cb = RNG.normal(size=3).astype(np.float32)
    weight = np.float32(0.25)
    layer = {"labels": ["a", "b", "c"], "w": w.tolist(), "b": b.tolist(), "multi": True,
             "hidden": {"w": hw.tolist(), "b": hb.tolist()},
             "cues": {"mean": cmean.tolist(), "std": cstd.tolist(), "w": cw.tolist(), "b": cb.tolist(),
                      "weight": float(weight)}}
    with open(os.path.join(out, "layer.json"), "w") as f:
        json.dump(layer, f)
    h = np.maximum(hw.astype(np.float64) @ x + hb, 0)
    logits = w.astype(np.float64) @ h + b
    z = (np.log(np.maximum(cues.astype(np.float64), 0) + 1e-4) - cmean) / np.maximum(cstd, 1e-6)
    c = cw.astype(np.float64) @ z + cb
    f32(os.path.join(out, "x.f32"), x)
    f32(os.path.join(out, "cues.f32"), cues)
    f32(os.path.join(out, "logits.f32"), logits)
    f32(os.path.join(out, "logits_with.f32"), c * weight + logits * (1 - weight))


KINDS = {"frontend": kind_frontend, "stretch": kind_stretch, "layer": kind_layer}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in KINDS:
        sys.exit("usage: tagging_fixtures.py {" + ",".join(KINDS) + "} OUT_DIR")
    os.makedirs(sys.argv[2], exist_ok=True)
    KINDS[sys.argv[1]](sys.argv[2])
