#!/usr/bin/python3
"""Train the join detector on the views render_joins.py wrote and export it with its description.

    models/make/train_joins.py DATA OUTDIR [--minutes 8] [--threads 3]

Trains on the "train" split less every fifth song, which chooses: the state with the lowest loss
on those songs is kept, and the line (the audibility above which a join counts as heard) is the
one with the best F-measure on them. The "test" split (held-out soundfont and style) is scored
at that line, beside the engine's measurement (a click, a level step the song never makes or a
change of tone) on the same splices. Writes OUTDIR/joins.onnx and OUTDIR/joins_meta.json.
"""
import argparse
import glob
import json
import os
import time

import numpy as np
import torch
import torch.nn as nn

WIDE = (172, 48)
ZOOM = (128, 32)
PER = WIDE[0] * WIDE[1] + ZOOM[0] * ZOOM[1]


class Branch(nn.Module):
    def __init__(self, frames):
        super().__init__()
        self.convs = nn.Sequential(
            nn.AvgPool2d((2, 4)),
            nn.Conv2d(1, 8, 3, padding=1), nn.ELU(), nn.MaxPool2d(2),
            nn.Conv2d(8, 16, 3, padding=1), nn.ELU())
        # the frames keep their place, so the layer after them knows which lie at the join
        self.fc = nn.Linear(16 * (frames // 4), 16)
        self.drop = nn.Dropout(0.2)

    def forward(self, x):  # [B, 1, frames, mels]
        x = self.convs(x - 0.5).mean(dim=3)
        return nn.functional.elu(self.fc(self.drop(torch.flatten(x, 1))))


class JoinNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.wide = Branch(WIDE[0])
        self.zoom = Branch(ZOOM[0])
        self.head = nn.Sequential(nn.Linear(32, 16), nn.ELU(), nn.Linear(16, 1))

    def forward(self, wide, zoom):
        return self.head(torch.cat([self.wide(wide), self.zoom(zoom)], dim=1))


def load(folder, split):
    """Views [N, PER], labels, families, measured-bad flags and the song of each view."""
    xs, ys, fam, bad, song = [], [], [], [], []
    for txt in sorted(glob.glob(os.path.join(folder, split, "*.txt"))):
        rows = [r.split() for r in open(txt).read().split("\n") if r.strip()]
        v = np.fromfile(txt[:-4] + ".f32", np.float32)
        if len(v) != len(rows) * PER:
            continue
        xs.append(v.reshape(-1, PER))
        for r in rows:
            ys.append(int(r[0]))
            fam.append(r[1])
            bad.append(r[2] == "1" or r[3] == "0" or r[4] == "0")
            song.append(os.path.basename(txt)[:-4])
    return (np.concatenate(xs) if xs else np.zeros((0, PER), np.float32), np.array(ys, np.float32),
            np.array(fam), np.array(bad), np.array(song))


def split_views(x):
    w = torch.from_numpy(x[:, :WIDE[0] * WIDE[1]].reshape(-1, 1, *WIDE))
    z = torch.from_numpy(x[:, WIDE[0] * WIDE[1]:].reshape(-1, 1, *ZOOM))
    return w, z


def predict(model, x):
    model.eval()
    out = []
    with torch.no_grad():
        for i in range(0, len(x), 128):
            w, z = split_views(x[i:i + 128])
            out.append(torch.sigmoid(model(w, z)).numpy()[:, 0])
    return np.concatenate(out) if out else np.zeros(0)


def pr(heard, y):
    tp = float(np.sum(heard & (y == 1)))
    p = tp / max(1.0, float(np.sum(heard)))
    r = tp / max(1.0, float(np.sum(y == 1)))
    return p, r


def report(name, p, y, fam, bad, line):
    heard = p > line
    prec, rec = pr(heard, y)
    mp, mr = pr(bad, y)
    print(f"{name}: {len(y)} splices ({int(y.sum())} heard by construction); at line {line:.2f} precision "
          f"{prec:.3f} recall {rec:.3f}; the measurement alone: precision {mp:.3f} recall {mr:.3f}; "
          f"either: {pr(heard | bad, y)}")
    for f in ["clean"] + sorted(set(fam) - {"clean"}):
        k = fam == f
        print(f"  {f:6s} {int(k.sum()):4d}  judge heard {np.mean(heard[k]):.3f}  measurement bad {np.mean(bad[k]):.3f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("out")
    ap.add_argument("--minutes", type=float, default=8)
    ap.add_argument("--threads", type=int, default=3)
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    rng = np.random.RandomState(a.seed)
    x, y, fam, bad, song = load(a.data, "train")
    choose = np.array([int(s.split("-")[1]) % 5 == 0 for s in song])
    xt, yt = x[~choose], y[~choose]
    xv, yv = x[choose], y[choose]
    print(f"training views {len(yt)} ({int(yt.sum())} heard), choosing {len(yv)} ({int(yv.sum())} heard)", flush=True)
    model = JoinNet()
    print("parameters", sum(p.numel() for p in model.parameters()), flush=True)
    opt = torch.optim.Adam(model.parameters(), lr=3e-3, weight_decay=1e-4)
    bce = nn.BCEWithLogitsLoss()
    best, start, epoch = 1e9, time.time(), 0
    state = os.path.join(a.out, "joins.pt")
    os.makedirs(a.out, exist_ok=True)
    while time.time() - start < a.minutes * 60:
        model.train()
        order = rng.permutation(len(yt))
        for i in range(0, len(order), 32):
            k = order[i:i + 32]
            w, z = split_views(xt[k])
            loss = bce(model(w, z)[:, 0], torch.from_numpy(yt[k]))
            opt.zero_grad()
            loss.backward()
            opt.step()
        epoch += 1
        pv = np.clip(predict(model, xv), 1e-6, 1 - 1e-6)
        vloss = float(-np.mean(yv * np.log(pv) + (1 - yv) * np.log(1 - pv)))
        print(f"epoch {epoch} {(time.time() - start) / 60:.1f} min choosing loss {vloss:.4f}", flush=True)
        if vloss < best:
            best = vloss
            torch.save(model.state_dict(), state)
    model.load_state_dict(torch.load(state))
    pv = predict(model, xv)
    lines = np.arange(0.05, 0.96, 0.01)
    f1 = []
    for line in lines:
        p, r = pr(pv > line, yv)
        f1.append(0 if p + r == 0 else 2 * p * r / (p + r))
    line = float(round(lines[int(np.argmax(f1))], 2))
    report("choosing songs", pv, yv, fam[choose], bad[choose], line)
    xs, ys, fs, bs, _ = load(a.data, "test")
    if len(ys):
        report("held-out soundfont (all its songs; the bossa songs among them)", predict(model, xs), ys, fs, bs, line)
    export(model, os.path.join(a.out, "joins.onnx"))
    with open(os.path.join(a.out, "joins_meta.json"), "w") as f:
        json.dump({"format": 1, "rate": 22050, "wide": {"nfft": 1024, "hop": 512, "frames": 172, "mels": 48},
                   "zoom": {"nfft": 256, "hop": 128, "frames": 128, "mels": 32}, "line": line}, f, indent=2)
        f.write("\n")


def export(model, path):
    import onnx

    model.eval()
    w = torch.zeros(1, 1, *WIDE)
    z = torch.zeros(1, 1, *ZOOM)
    torch.onnx.export(model, (w, z), path, opset_version=11, input_names=["wide", "zoom"], output_names=["logit"],
                      do_constant_folding=True)
    m = onnx.load(path)
    onnx.checker.check_model(m)
    print("exported", path, sorted({n.op_type for n in m.graph.node}), flush=True)


if __name__ == "__main__":
    main()
