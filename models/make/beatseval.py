"""Scoring beat trackers on rendered songs the way the engine uses the beat model.

Activations are made chunk by chunk as the engine makes them (1,500 frames, 6 frames of
context each side), beats are the engine's peak picking of a curve, and a beat counts when it
lies within 70 ms of a reference beat not already matched (F-measure per file, then averaged).
"""
import glob
import os
import subprocess
import tempfile

import numpy as np

CHUNK = 1500
KEEP = 1488
TOL = 0.07


def chunk_starts(t):
    starts = []
    s, k = -6, 0
    while True:
        s = KEEP * k - 6
        if k > 0 and not s < t - 6:
            break
        starts.append(s)
        k += 1
    if t >= 1489:
        starts[-1] = t - 1494
    return starts


def activations(run, mel):
    """Both curves for mel frames [T, 128]; run(chunk [1500,128]) -> (curve, curve)."""
    t = len(mel)
    out = [np.full(t, -1000.0, np.float32), np.full(t, -1000.0, np.float32)]
    results = []
    for s in chunk_starts(t):
        x = np.zeros((CHUNK, 128), np.float32)
        a, b = max(0, s), min(t, s + CHUNK)
        x[a - s:b - s] = mel[a:b]
        results.append((s, run(x)))
    for s, (c0, c1) in reversed(results):
        for r in range(6, 1494):
            if 0 <= s + r < t:
                out[0][s + r] = c0[r]
                out[1][s + r] = c1[r]
    return out


def peaks(v):
    n = len(v)
    cand = []
    for i in range(n):
        if v[i] > 0 and v[i] >= v[max(0, i - 3):min(n, i + 4)].max():
            cand.append(i)
    beats = []
    k = 0
    while k < len(cand):
        j = k
        while j + 1 < len(cand) and cand[j + 1] == cand[j] + 1:
            j += 1
        run = cand[k:j + 1]
        pos = float(sum(run)) / len(run)
        if len(run) == 1 and 0 < run[0] < n - 1:
            i = run[0]
            w = v[i - 1] - 2 * v[i] + v[i + 1]
            if abs(w) > 1e-6:
                pos += float(np.clip(0.5 * (v[i - 1] - v[i + 1]) / w, -0.5, 0.5))
        beats.append(pos / 50.0)
        k = j + 1
    return np.array(beats)


def tempo_from_beats(t):
    """The engine's tempo from beat times: (bpm, consistency) or None."""
    t = np.asarray(t, np.float32)
    n = len(t)
    if n < 8:
        return None
    d = np.diff(t)
    s = np.sort(d)
    e = s[(n - 1) // 2]
    if not e > 0:
        return None
    near = [v for v in s if abs(v - e) <= 0.12 * e]
    u = float(near[len(near) // 2])
    ok = np.abs(d - u) <= 0.12 * u
    best_w, best_b, w, b = 0, 0, 0, 0
    for k, o in enumerate(ok):
        if o:
            if w == 0:
                b = k
            w += 1
            if w > best_w:
                best_w, best_b = w, b
        else:
            w = 0
    if best_w >= 4:
        y = t[best_b:best_b + best_w + 1].astype(np.float64)
        x = np.arange(len(y), dtype=np.float64)
        xc, yc = x - x.mean(), y - y.mean()
        if (xc * yc).sum() > 0 and (xc * xc).sum() > 0:
            u = float((xc * yc).sum() / (xc * xc).sum())
    return 60.0 / u, float(ok.sum()) / (n - 1)


def settled_bars(beats, downs):
    """The engine's check that the model's bars hold three or four tracked beats (3 bars in 4)."""
    beats = np.asarray(beats)
    if len(downs) < 5:
        return False
    counts = [int(np.sum((beats >= a - 0.07) & (beats < b - 0.07))) for a, b in zip(downs[:-1], downs[1:])]
    return 4 * max(counts.count(3), counts.count(4)) >= 3 * len(counts)


def engine_tempo(curves):
    """The engine's tempo from the two curves: (bpm, "low" | "medium" | "high", whether the pulse
    alone would have been "high", without the bars) or None."""
    beats = peaks(curves[0])
    found = tempo_from_beats(beats)
    if found is None or not 30 <= found[0] <= 300:
        return None
    bpm, consistency = found
    steady = consistency >= 0.85 and 90 <= bpm <= 135
    if steady and settled_bars(beats, peaks(curves[1])):
        return bpm, "high", steady
    return bpm, ("medium" if consistency >= 0.6 else "low"), steady


def fmeasure(ref, est):
    ref = np.asarray(ref)
    est = np.asarray(est)
    if len(ref) == 0 and len(est) == 0:
        return 1.0
    if len(ref) == 0 or len(est) == 0:
        return 0.0
    used = np.zeros(len(ref), bool)
    hits = 0
    for e in est:
        d = np.abs(ref - e)
        d[used] = np.inf
        i = int(np.argmin(d))
        if d[i] <= TOL:
            used[i] = True
            hits += 1
    p, r = hits / len(est), hits / len(ref)
    return 0.0 if hits == 0 else 2 * p * r / (p + r)


def load_split(folder, split):
    songs = []
    for f in sorted(glob.glob(os.path.join(folder, split, "*.npz"))):
        d = np.load(f)
        songs.append(dict(name=os.path.basename(f)[:-4], mel=d["mel"].astype(np.float32), beats=d["beats"],
                          downs=d["downs"], wav=f[:-4] + ".wav", style=str(d["style"]), font=str(d["font"])))
    return songs


def torch_runner(model):
    import torch

    def run(x):
        with torch.no_grad():
            a, b = model(torch.from_numpy(x)[None])
        return a[0].numpy(), b[0].numpy()
    return run


def curves_for(run, songs):
    return [activations(run, s["mel"]) for s in songs]


def per_song(curves, songs, shift=(0.0, 0.0)):
    """(beat F, downbeat F) of every song."""
    return [(fmeasure(s["beats"], peaks(c[0] - shift[0])), fmeasure(s["downs"], peaks(c[1] - shift[1])))
            for c, s in zip(curves, songs)]


def score_curves(curves, songs, shift=(0.0, 0.0)):
    f = np.array(per_song(curves, songs, shift)).reshape(-1, 2)
    return dict(beat=round(float(np.mean(f[:, 0])), 4), down=round(float(np.mean(f[:, 1])), 4), n=len(songs))


def score_model(model, songs, details=None):
    """Mean F-measures over the songs; `details`, a list, also receives each song's pair."""
    model.eval()
    curves = curves_for(torch_runner(model), songs)
    if details is not None:
        details.extend(per_song(curves, songs))
    return score_curves(curves, songs)


def best_shift(model, songs, curves=None):
    model.eval()
    if curves is None:
        curves = curves_for(torch_runner(model), songs)
    best = [0.0, 0.0]
    for k, key in enumerate(("beat", "down")):
        top = -1
        for s in np.arange(-2.0, 2.01, 0.25):
            sh = [0.0, 0.0]
            sh[k] = s
            f = score_curves(curves, songs, sh)[key]
            if f > top + 1e-4:
                top, best[k] = f, float(s)
    return best


def aubio_beats(wav):
    """Beat times from `aubio beat` at its usual 44.1 kHz."""
    with tempfile.TemporaryDirectory() as tmp:
        up = os.path.join(tmp, "x.wav")
        subprocess.run(["sox", wav, "-r", "44100", up], check=True)
        out = subprocess.run(["aubio", "beat", up], check=True, capture_output=True, text=True).stdout
    return np.array([float(x) for x in out.split()])


def score_aubio(songs):
    fb = [fmeasure(s["beats"], aubio_beats(s["wav"])) for s in songs]
    return dict(beat=round(float(np.mean(fb)), 4), n=len(songs))
