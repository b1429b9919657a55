#!/usr/bin/python3
"""Train the join detector on the views render_joins.py wrote and export it with its description.

    models/make/train_joins.py DATA OUTDIR [--minutes 12] [--threads 2] [--patience 8] [--rate 1e-3]

Trains on the "train" split less every fifth song, which chooses: the state with the lowest loss
on those songs is kept (training stops when it has not fallen for a few rounds), and the line
(the audibility above which a join counts as heard) is the lowest at which at most a tenth of
their clean splices is heard. The "test" split (held-out soundfont and style) is scored
at that line, beside the engine's measurement (a click, a level step the song never makes or a
change of tone) on the same splices. Writes OUTDIR/joins.onnx and OUTDIR/joins_meta.json.
"""
import argparse
import copy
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


class Halves(nn.Module):
    """The two sides of a view [B, 1, frames, mels], each running away from the join: the frames
    before it in reverse order (by a fixed permutation, which every runtime reads), and those from
    it on."""

    def __init__(self, frames):
        super().__init__()
        self.c = frames // 2
        self.register_buffer("reverse", torch.flip(torch.eye(self.c), dims=[0]))

    def forward(self, x):
        before = torch.matmul(x[:, :, :self.c].transpose(2, 3), self.reverse).transpose(2, 3)
        return before, x[:, :, self.c:]


def flux(x):
    """The rise of each frame over the one before, averaged over the bands: [B, 1, frames - 1, 1].
    (Every value here keeps four dimensions, as the runtime wants.)"""
    return torch.relu(x[:, :, 1:] - x[:, :, :-1]).mean(dim=3, keepdim=True)


class Side(nn.Module):
    """One side of a view, seen from the join outwards: a small convolution over time and bands, the
    frames nearest the join kept in order, then a few numbers."""

    def __init__(self, frames, mels, near, width):
        super().__init__()
        self.near = near
        self.convs = nn.Sequential(
            nn.AvgPool2d((1, 2)), nn.Conv2d(1, 8, 3, padding=1), nn.ELU(), nn.AvgPool2d((2, 4)),
            nn.Conv2d(8, 8, 3, padding=1), nn.ELU(), nn.AvgPool2d((2, 2)))
        self.fc = nn.Linear(8 * (near // 4) * (mels // 16), width)

    def forward(self, x):  # [B, 1, frames, mels], the join at frame 0
        y = self.convs(x[:, :, :self.near] - 0.5)
        return nn.functional.elu(self.fc(torch.flatten(y, 1)))


def profile_match(a, b, near, shifts, m):
    """How well the band profiles of the two sides near the join match, each side's profile moved by
    up to `shifts` bands against the other (a change of key moves the profile): [B, 2 shifts + 1]."""
    pa = a[:, :, :near].mean(dim=2, keepdim=True)
    pb = b[:, :, :near].mean(dim=2, keepdim=True)
    pa = pa - pa.mean(dim=3, keepdim=True)
    pb = pb - pb.mean(dim=3, keepdim=True)
    out = []
    for s in range(-shifts, shifts + 1):
        u = pa[:, :, :, max(0, s):m + min(0, s)]
        v = pb[:, :, :, max(0, -s):m + min(0, -s)]
        out.append((u * v).sum(dim=3, keepdim=True) /
                   torch.sqrt((u * u).sum(dim=3, keepdim=True) * (v * v).sum(dim=3, keepdim=True) + 1e-6))
    return torch.flatten(torch.cat(out, dim=1), 1)


def pulse(f, lags):
    """The autocorrelation of an onset curve [B, 1, T, 1] at lags 1 .. lags, scaled by its energy:
    [B, lags]."""
    f = f - f.mean(dim=2, keepdim=True)
    e = (f * f).sum(dim=2, keepdim=True) + 1e-6
    out = [(f[:, :, :-k] * f[:, :, k:]).sum(dim=2, keepdim=True) / e for k in range(1, lags + 1)]
    return torch.flatten(torch.cat(out, dim=1), 1)


class View(nn.Module):
    """One view: both sides through one encoder, then compared (difference and product of what the
    encoder saw, the level step, the band profiles' match, the pulse on each side) beside the onset
    curve across the join."""

    def __init__(self, frames, mels, near, lags, width=12, shifts=4, across=16):
        super().__init__()
        self.near, self.lags, self.shifts, self.across, self.mels = near, lags, shifts, across, mels
        self.c = frames // 2
        self.halves = Halves(frames)
        self.side = Side(frames, mels, near, width)
        self.onsets = nn.Sequential(nn.Conv2d(1, 6, (5, 1), padding=(2, 0)), nn.ELU(),
                                    nn.Conv2d(6, 6, (5, 1), padding=(2, 0)), nn.ELU())
        self.size = 2 * width + 1 + (2 * shifts + 1) + 2 * lags + 6 * 2 * across

    def forward(self, x):
        a, b = self.halves(x)
        ea, eb = self.side(a), self.side(b)
        step = torch.flatten((a[:, :, :self.near].mean(dim=(2, 3), keepdim=True) -
                              b[:, :, :self.near].mean(dim=(2, 3), keepdim=True)).abs(), 1)
        pa, pb = pulse(flux(a), self.lags), pulse(flux(b), self.lags)
        around = flux(x[:, :, self.c - self.across - 1:self.c + self.across])  # [B, 2 across]
        o = self.onsets(around)
        return torch.cat([(ea - eb).abs(), ea * eb, step, profile_match(a, b, self.near, self.shifts, self.mels),
                          (pa - pb).abs(), pa * pb, torch.flatten(o, 1)], dim=1)


class JoinNet(nn.Module):
    def __init__(self):
        super().__init__()
        self.wide = View(WIDE[0], WIDE[1], near=44, lags=40)
        self.zoom = View(ZOOM[0], ZOOM[1], near=32, lags=16)
        # the compared features differ in scale by orders of magnitude (a 6 dB step is 0.075)
        self.head = nn.Sequential(nn.BatchNorm1d(self.wide.size + self.zoom.size), nn.Dropout(0.2),
                                  nn.Linear(self.wide.size + self.zoom.size, 16), nn.ELU(),
                                  nn.Linear(16, 1))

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


def augment(x, rng):
    """Views as the judge might also see them: the join a frame or two (wide) or a few (zoom) off
    the centre, up to three bands of each view gone, and a quieter floor."""
    x = x.copy()
    wide = x[:, :WIDE[0] * WIDE[1]].reshape(-1, *WIDE)
    zoom = x[:, WIDE[0] * WIDE[1]:].reshape(-1, *ZOOM)
    for i in range(len(x)):
        for v, most in ((wide, 1), (zoom, 3)):
            v[i] = np.roll(v[i], rng.randint(-most, most + 1), axis=0)
            v[i][:, rng.randint(0, v.shape[2], rng.randint(0, 4))] = 0.0
        floor = rng.uniform(0.0, 0.15)
        for v in (wide, zoom):
            v[i] = np.clip((v[i] - floor) / (1.0 - floor), 0.0, 1.0)
    return np.concatenate([wide.reshape(len(x), -1), zoom.reshape(len(x), -1)], axis=1)


def weighted_loss(p, y, pos):
    p = np.clip(p, 1e-6, 1 - 1e-6)
    w = np.where(y == 1, pos, 1.0)
    return float(-np.sum(w * (y * np.log(p) + (1 - y) * np.log(1 - p))) / np.sum(w))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data")
    ap.add_argument("out")
    ap.add_argument("--minutes", type=float, default=12)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--patience", type=int, default=8)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--rate", type=float, default=1e-3)
    ap.add_argument("--clean-heard", type=float, default=0.1)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    torch.manual_seed(a.seed)
    rng = np.random.RandomState(a.seed)
    x, y, fam, bad, song = load(a.data, "train")
    choose = np.array([int(s.split("-")[1]) % 5 == 0 for s in song])
    xt, yt = x[~choose], y[~choose]
    xv, yv = x[choose], y[choose]
    # the classes weigh the same whatever their counts
    pos = float(np.sum(yt == 0)) / max(1.0, float(np.sum(yt == 1)))
    print(f"training views {len(yt)} ({int(yt.sum())} heard), choosing {len(yv)} ({int(yv.sum())} heard)", flush=True)
    model = JoinNet()
    print("parameters", sum(p.numel() for p in model.parameters()), flush=True)
    opt = torch.optim.Adam(model.parameters(), lr=a.rate, weight_decay=1e-3)
    bce = nn.BCEWithLogitsLoss(pos_weight=torch.tensor(pos))
    best, start, epoch, since = 1e9, time.time(), 0, 0
    state = os.path.join(a.out, "joins.pt")
    os.makedirs(a.out, exist_ok=True)
    while time.time() - start < a.minutes * 60 and since < a.patience:
        model.train()
        order = rng.permutation(len(yt))
        for i in range(0, len(order), 32):
            k = order[i:i + 32]
            w, z = split_views(augment(xt[k], rng))
            loss = bce(model(w, z)[:, 0], torch.from_numpy(yt[k]))
            opt.zero_grad()
            loss.backward()
            opt.step()
        epoch += 1
        vloss = weighted_loss(predict(model, xv), yv, pos)
        print(f"epoch {epoch} {(time.time() - start) / 60:.1f} min choosing loss {vloss:.4f}", flush=True)
        since += 1
        if vloss < best:
            best, since = vloss, 0
            torch.save(model.state_dict(), state)
    model.load_state_dict(torch.load(state))
    pv = predict(model, xv)
    # A heard join passes the edit over, so the line is set by the clean joins: the lowest at which
    # no more than the given share of the choosing songs' clean splices is heard. (The best
    # F-measure calls every join heard when half of them are.)
    line = float(np.ceil(np.quantile(pv[yv == 0], 1.0 - a.clean_heard) * 100) / 100)
    report("choosing songs", pv, yv, fam[choose], bad[choose], line)
    xs, ys, fs, bs, _ = load(a.data, "test")
    if len(ys):
        report("held-out soundfont (all its songs; the bossa songs among them)", predict(model, xs), ys, fs, bs, line)
    export(model, os.path.join(a.out, "joins.onnx"))
    with open(os.path.join(a.out, "joins_meta.json"), "w") as f:
        json.dump({"format": 1, "rate": 22050, "wide": {"nfft": 1024, "hop": 512, "frames": 172, "mels": 48},
                   "zoom": {"nfft": 256, "hop": 128, "frames": 128, "mels": 32}, "line": line}, f, indent=2)
        f.write("\n")


def folded(model):
    """The model with the scaling of the compared features folded into the layer after it, which
    every runtime reads (a copy; the model is left as it was)."""
    model = copy.deepcopy(model).eval()
    norm, linear = model.head[0], model.head[2]
    scale = norm.weight / torch.sqrt(norm.running_var + norm.eps)
    shift = norm.bias - norm.running_mean * scale
    fused = nn.Linear(linear.in_features, linear.out_features)
    with torch.no_grad():
        fused.weight.copy_(linear.weight * scale)
        fused.bias.copy_(linear.bias + linear.weight @ shift)
    model.head = nn.Sequential(fused, *list(model.head)[3:])
    return model


def export(model, path):
    import onnx

    model = folded(model)
    w = torch.zeros(1, 1, *WIDE)
    z = torch.zeros(1, 1, *ZOOM)
    torch.onnx.export(model, (w, z), path, opset_version=11, input_names=["wide", "zoom"], output_names=["logit"],
                      do_constant_folding=True)
    m = onnx.load(path)
    onnx.checker.check_model(m)
    print("exported", path, sorted({n.op_type for n in m.graph.node}), flush=True)


if __name__ == "__main__":
    main()
