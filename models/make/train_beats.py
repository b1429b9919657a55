#!/usr/bin/python3
"""Train the beat model on rendered songs and export it as beats.onnx.

    models/make/train_beats.py DATA OUT.onnx [--minutes 40] [--threads 1] [--channels 32]

DATA is the folder render_beats.py wrote. Training runs for a fixed time on crops of 1,500
frames of the "train" and "extra" splits (some played faster or slower, some at another level),
picking up songs that are still being rendered. The "val" split alone chooses: the best state on
it is kept and its decision threshold folded into the output biases, so the test splits stay
unseen. The state is exported at opset 11 in a form the engine's ONNX reader takes (no Identity
nodes for shared weights, no LayerNorm).
"""
import argparse
import glob
import math
import os
import sys
import time

import numpy as np
import torch
import torch.nn as nn

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import beatseval  # noqa: E402

CHUNK = 1500
C = 32
DILATIONS = [1, 2, 4, 8, 16, 32, 64, 128, 256]


class Block(nn.Module):
    def __init__(self, d, C):
        super().__init__()
        self.conv = nn.Conv2d(C, C, (1, 3), padding=(0, d), dilation=(1, d))
        self.mix = nn.Conv2d(C, C, 1)
        self.drop = nn.Dropout2d(0.1)

    def forward(self, x):
        return x + self.mix(self.drop(nn.functional.elu(self.conv(x))))


class BeatNet(nn.Module):
    def __init__(self, C=C):
        super().__init__()
        self.inp = nn.Conv2d(128, C, 1)
        self.smooth = nn.Conv2d(C, C, (1, 3), padding=(0, 1))
        self.blocks = nn.ModuleList([Block(d, C) for d in DILATIONS])
        self.beat = nn.Conv2d(C, 1, 1)
        self.down = nn.Conv2d(C, 1, 1)

    def forward(self, mel):  # mel [B, T, 128]
        b, t, _ = mel.shape
        x = mel.transpose(1, 2).reshape(b, 128, 1, t)
        x = nn.functional.elu(self.inp(x))
        x = nn.functional.elu(self.smooth(x))
        for blk in self.blocks:
            x = blk(x)
        x = nn.functional.elu(x)
        return self.beat(x).reshape(b, t), self.down(x).reshape(b, t)


def targets(frames, t):
    """Training target over t frames for beats at the given (fractional) frame positions."""
    y = np.zeros(t, np.float32)
    for s in frames:
        f = int(round(s))
        for df, v in ((-1, 0.5), (1, 0.5), (0, 1.0)):
            if 0 <= f + df < t:
                y[f + df] = max(y[f + df], v)
    return y


class Data:
    def __init__(self, folder, splits):
        self.folder = folder
        self.splits = splits
        self.songs = {}

    def refresh(self):
        for split in self.splits:
            for f in glob.glob(os.path.join(self.folder, split, "*.npz")):
                if f in self.songs:
                    continue
                try:
                    d = np.load(f)
                    self.songs[f] = (d["mel"], np.asarray(d["beats"]) * 50, np.asarray(d["downs"]) * 50)
                except Exception:  # still being written
                    pass
        return len(self.songs)

    def batch(self, rng, n, stretch=0.0):
        keys = list(self.songs)
        x = np.zeros((n, CHUNK, 128), np.float32)
        yb = np.zeros((n, CHUNK), np.float32)
        yd = np.zeros((n, CHUNK), np.float32)
        for i in range(n):
            mel, fb, fd = self.songs[keys[rng.randint(len(keys))]]
            t = len(mel)
            # play some crops faster or slower: frames read at a rate r, beats move with them
            r = math.exp(rng.uniform(-stretch, stretch)) if stretch and rng.rand() < 0.5 else 1.0
            # a chunk as the engine cuts it: sometimes from the very start (6 frames of zeros),
            # otherwise anywhere, zero-padded past the end
            s = -6 if rng.rand() < 0.25 else rng.randint(-6, max(-5, int(t - CHUNK * r / 2)))
            if r == 1.0:
                a, b = max(0, s), min(t, s + CHUNK)
                x[i, a - s:b - s] = mel[a:b].astype(np.float32)
            else:
                pos = s + np.arange(CHUNK) * r
                ok = (pos >= 0) & (pos <= t - 1)
                p = pos[ok]
                lo = np.minimum(p.astype(np.int64), t - 2)
                w = (p - lo)[:, None].astype(np.float32)
                x[i, ok] = mel[lo].astype(np.float32) * (1 - w) + mel[lo + 1].astype(np.float32) * w
            if rng.rand() < 0.3:  # level change by a factor, on the energies under the log
                g = np.float32(10 ** rng.uniform(-1, 0.5))
                x[i] = np.log1p(g * np.expm1(x[i]))
            yb[i] = targets((fb - s) / r, CHUNK)
            yd[i] = targets((fd - s) / r, CHUNK)
        return torch.from_numpy(x), torch.from_numpy(yb), torch.from_numpy(yd)


def export(model, path):
    import onnx
    from onnx import numpy_helper

    model.eval()
    dummy = torch.zeros(1, CHUNK, 128)
    torch.onnx.export(model, dummy, path, opset_version=11, input_names=["mel"], output_names=["beats", "downbeats"],
                      do_constant_folding=True)
    m = onnx.load(path)
    g = m.graph
    # Shared weights come out as Identity nodes over an initializer: give each output its own copy.
    inits = {i.name: i for i in g.initializer}
    keep = []
    for node in g.node:
        if node.op_type == "Identity" and node.input[0] in inits:
            t = numpy_helper.to_array(inits[node.input[0]])
            g.initializer.append(numpy_helper.from_array(t, node.output[0]))
        else:
            keep.append(node)
    del g.node[:]
    g.node.extend(keep)
    for node in g.node:
        assert node.op_type not in ("Identity", "LayerNormalization"), node.op_type
    onnx.checker.check_model(m)
    onnx.save(m, path)


def load_val(folder, splits):
    return {split: beatseval.load_split(folder, split) for split in splits.split(",")}


def judge(model, val):
    """Beat F plus downbeat F on each choosing split, averaged with every split weighing the same,
    at the decision thresholds that suit the state best on all of them (the ones folded in at the
    end), so states are compared as they would be shipped."""
    val = {split: songs for split, songs in val.items() if songs}
    if not val:
        return -1.0, {}, (0.0, 0.0)
    model.eval()
    run = beatseval.torch_runner(model)
    curves = {split: beatseval.curves_for(run, songs) for split, songs in val.items()}
    shift = beatseval.best_shift(model, [s for songs in val.values() for s in songs],
                                 [c for split in val for c in curves[split]])
    each = {split: beatseval.score_curves(curves[split], songs, shift) for split, songs in val.items()}
    return sum(f["beat"] + f["down"] for f in each.values()) / len(each), each, tuple(shift)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("out")
    ap.add_argument("--minutes", type=float, default=40)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--channels", type=int, default=C)
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--resume")
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--train-splits", default="train,extra")
    ap.add_argument("--val", default="val",
                    help="the splits that choose, joined by commas; each weighs the same, whatever its size")
    ap.add_argument("--stretch", type=float, default=0.15, help="largest log tempo change of a crop")
    ap.add_argument("--down-weight", type=float, default=1.0)
    ap.add_argument("--eval-seconds", type=float, default=300)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    rng = np.random.RandomState(a.seed)
    model = BeatNet(a.channels)
    if a.resume:
        model.load_state_dict(torch.load(a.resume))
    print("parameters", sum(p.numel() for p in model.parameters()), flush=True)
    data = Data(a.data, a.train_splits.split(","))
    while data.refresh() < 50:
        time.sleep(10)
    val = {}
    opt = torch.optim.Adam(model.parameters(), lr=a.lr)
    bce = nn.BCEWithLogitsLoss()
    state_path = a.out + ".pt"
    best, best_shift = -1.0, (0.0, 0.0)
    if a.resume:
        # the state training starts from is a candidate too: going on never ends worse on the
        # songs that choose
        val = load_val(a.data, a.val)
        best, each, best_shift = judge(model, val)
        print(f"  eval of the starting state: {best:.4f} {each} at threshold shift {best_shift}", flush=True)
        torch.save(model.state_dict(), state_path)
    start = time.time()
    budget = a.minutes * 60
    step, last_eval = 0, start
    while True:
        el = time.time() - start
        if el > budget:
            break
        lr = a.lr * (0.05 + 0.95 * 0.5 * (1 + math.cos(math.pi * el / budget)))
        for gparam in opt.param_groups:
            gparam["lr"] = lr
        model.train()
        x, yb, yd = data.batch(rng, a.batch, a.stretch)
        ob, od = model(x)
        loss = bce(ob, yb) + a.down_weight * bce(od, yd)
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 50 == 0:
            print(f"{el / 60:5.1f} min step {step} loss {loss.item():.4f} songs {len(data.songs)} lr {lr:.5f}", flush=True)
        if time.time() - last_eval > a.eval_seconds or time.time() - start > budget:
            data.refresh()
            last_eval = time.time()
            if sum(len(v) for v in val.values()) < 60:
                val = load_val(a.data, a.val)
            score, each, shift = judge(model, val)
            if not each:
                continue
            print(f"  eval: {score:.4f} {each} at threshold shift {shift}", flush=True)
            torch.save(model.state_dict(), a.out + ".last.pt")
            if score > best:
                best, best_shift = score, shift
                torch.save(model.state_dict(), state_path)
    score, each, shift = judge(model, val)
    print(f"  final eval: {score:.4f} {each} at threshold shift {shift}", flush=True)
    if score > best:
        best, best_shift = score, shift
        torch.save(model.state_dict(), state_path)
    model.load_state_dict(torch.load(state_path))
    # fold the decision thresholds that suited the kept state best on the choosing songs into the
    # biases
    shift = best_shift
    with torch.no_grad():
        model.beat.bias -= shift[0]
        model.down.bias -= shift[1]
    print("threshold shift", shift, "kept state's score", round(best, 4), flush=True)
    torch.save(model.state_dict(), state_path)
    export(model, a.out)
    print("training seconds", int(time.time() - start), "steps", step, flush=True)


if __name__ == "__main__":
    main()
