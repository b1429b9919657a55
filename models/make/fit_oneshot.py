#!/usr/bin/python3
"""Fit the one-shot drum classifier on the material of render_oneshots.py and print its text.

    models/make/fit_oneshot.py MATERIAL_DIR [--embed quor-core/tagging/oneshot.cpp]
        [--reference models/make/reference/oneshot.txt]

MATERIAL_DIR holds train.tsv, val.tsv and test.tsv (input hex, class, soundfont, kind, file).
The classifier is one dense layer with a softmax over Kick, Snare, Hat, Clap, Perc and Other on
the standardised input: x = byte / 255, z = (x - mean) / scale. The 40 ear bytes get the mean
and spread of the fitting sounds; an ear byte that never moves there (a class the tagger never
learnt) keeps weight 0, as do the ten profile and length bytes (mean 0, scale 0.02), which the
program's classifier must not use. Softmax regression, every class weighing the same, with the
L2 penalty that does best on a fitting soundfont left out in turn (sounds of a kit never heard
are what the program meets); the final layer is fitted on "train" and "val" together and judged
on "test" (the held-out soundfont).

With --embed the text replaces the one compiled into the program; with --reference a few
held-out inputs and the class and probability the fitted layer gives them are written for the
test of the shipped classifier.
"""
import argparse
import json
import os

import numpy as np
from scipy.optimize import minimize

CLASSES = ["Kick", "Snare", "Hat", "Clap", "Perc", "Other"]
EAR = 40
INPUTS = 50
STILL = 1e-4  # an ear byte whose spread stays below this is taken as never moving
USE_FROM = 0.71
SURE_FROM = 1.01
LAMBDAS = [1e-6, 1e-5, 3e-5, 1e-4, 1e-3, 1e-2, 1e-1]


def load(path):
    xs, ys, rows = [], [], []
    for line in open(path):
        hexed, cls, font, kind, file = line.rstrip("\n").split("\t")
        if hexed == "-":
            continue
        xs.append(np.frombuffer(bytes.fromhex(hexed), np.uint8))
        ys.append(CLASSES.index(cls))
        rows.append((hexed, cls, font, kind, file))
    return np.array(xs, np.float32) / np.float32(255), np.array(ys), rows


def standardiser(x):
    mean = np.zeros(INPUTS, np.float32)
    scale = np.full(INPUTS, 0.02, np.float32)
    mean[:EAR] = x[:, :EAR].mean(0)
    spread = x[:, :EAR].std(0)
    scale[:EAR] = np.maximum(spread, 0.01)
    used = np.zeros(INPUTS, bool)
    used[:EAR] = spread > STILL
    return mean, scale, used


def fit(z, y, lam, used):
    k, d = len(CLASSES), int(used.sum())
    zu = z[:, used].astype(np.float64)
    onehot = np.eye(k)[y]
    # Every class weighs the same, whatever its count.
    cw = len(y) / (k * np.bincount(y, minlength=k))
    sw = cw[y] / len(y)

    def loss(theta):
        w, b = theta[:k * d].reshape(k, d), theta[k * d:]
        logits = zu @ w.T + b
        logits -= logits.max(1, keepdims=True)
        p = np.exp(logits)
        p /= p.sum(1, keepdims=True)
        value = -(sw * np.log(p[np.arange(len(y)), y] + 1e-12)).sum() + lam * (w ** 2).sum()
        g = (p - onehot) * sw[:, None]
        return value, np.concatenate([(g.T @ zu + 2 * lam * w).ravel(), g.sum(0)])

    res = minimize(loss, np.zeros(k * d + k), jac=True, method="L-BFGS-B", options={"maxiter": 5000})
    w = np.zeros((k, INPUTS))
    w[:, used] = res.x[:k * d].reshape(k, d)
    return w.astype(np.float32), res.x[k * d:].astype(np.float32)


def probabilities(x, mean, scale, w, b):
    """As the program computes them, in 32-bit floats."""
    z = (x - mean) / np.maximum(scale, np.float32(1e-6))
    logits = (z @ w.T + b).astype(np.float32)
    e = np.exp(logits - logits.max(1, keepdims=True))
    return e / e.sum(1, keepdims=True)


def report(name, p, y):
    pred = p.argmax(1)
    top = p.max(1)
    k = len(CLASSES)
    print(f"\n{name}: {len(y)} sounds, accuracy {np.mean(pred == y):.3f}"
          f" (always the most common class: {np.bincount(y, minlength=k).max() / len(y):.3f})")
    taken = top >= USE_FROM
    print(f"at use_from {USE_FROM}: coverage {taken.mean():.3f}, precision {np.mean(pred[taken] == y[taken]):.3f}"
          if taken.any() else f"at use_from {USE_FROM}: nothing taken")
    print("class   precision recall  sounds  taken  right-when-taken")
    for c in range(k):
        tp = np.sum((pred == c) & (y == c))
        prec = tp / max(1, np.sum(pred == c))
        rec = tp / max(1, np.sum(y == c))
        tk = taken & (pred == c)
        right = np.sum(tk & (y == c))
        print(f"{CLASSES[c]:6s}  {prec:9.3f} {rec:6.3f} {np.sum(y == c):7d} {tk.sum():6d}  {right / max(1, tk.sum()):.3f}")
    print("confusion (rows: true class, columns: predicted)")
    print("        " + " ".join(f"{c:>6s}" for c in CLASSES))
    for c in range(k):
        print(f"{CLASSES[c]:6s}  " + " ".join(f"{np.sum((y == c) & (pred == j)):6d}" for j in range(k)))


# General MIDI drum names: what a sound of that note would be called in a sample pack.
GM_DRUMS = {35: "Acoustic Bass Drum", 36: "Bass Drum 1", 37: "Side Stick", 38: "Acoustic Snare", 39: "Hand Clap",
            40: "Electric Snare", 41: "Low Floor Tom", 42: "Closed Hi Hat", 43: "High Floor Tom",
            44: "Pedal Hi-Hat", 45: "Low Tom", 46: "Open Hi-Hat", 47: "Low-Mid Tom", 48: "Hi-Mid Tom",
            49: "Crash Cymbal 1", 50: "High Tom", 51: "Ride Cymbal 1", 52: "Chinese Cymbal", 53: "Ride Bell",
            54: "Tambourine", 55: "Splash Cymbal", 56: "Cowbell", 57: "Crash Cymbal 2", 58: "Vibraslap",
            59: "Ride Cymbal 2", 60: "Hi Bongo", 61: "Low Bongo", 62: "Mute Hi Conga", 63: "Open Hi Conga",
            64: "Low Conga", 65: "High Timbale", 66: "Low Timbale", 67: "High Agogo", 68: "Low Agogo",
            69: "Cabasa", 70: "Maracas", 73: "Short Guiro", 74: "Long Guiro", 75: "Claves", 76: "Hi Wood Block",
            77: "Low Wood Block", 78: "Mute Cuica", 79: "Open Cuica", 80: "Mute Triangle", 81: "Open Triangle"}
NAME_CLASS = {"kick": "Kick", "snare": "Snare", "hat": "Hat", "clap": "Clap", "perc": "Perc", "bass808": "808",
              "vocalchop": "Vocal Chop", "fx": "FX"}


def class_words(source):
    """The program's table of class words (word, class, strong?) read from its source."""
    import re
    table = []
    for word, cls, strength in re.findall(r'\{"([^"]+)", C::(\w+), ([SW])\}', open(source).read()):
        table.append((word, NAME_CLASS.get(cls.lower(), cls), strength == "S"))
    return table


def name_class(name, table):
    """The class a file name alone gives, as the sample scan decides it: a drum-hit word beside an
    808 word wins, else the first strong word, else the first weak one; None for no class word."""
    import re
    found = [t for tok in re.split(r"[^a-z0-9]+", name.lower()) for t in table if t[0] == tok]
    if not found:
        return None
    drum = [t for t in found if t[1] in ("Kick", "Snare", "Hat", "Clap")]
    if drum and any(t[1] == "808" for t in found):
        return drum[0][1]
    strong = [t for t in found if t[2]]
    return (strong or found)[0][1]


def name_report(rows, p, y, table):
    """Per drum class: how often the ear's best class is right, and how often the General MIDI
    name of the note, read as a file name, gives the right class, another class or none."""
    pred = p.argmax(1)
    print("| class | sounds | ear right | name right | name another class | name says nothing |")
    print("|---|---|---|---|---|---|")
    for c, cls in enumerate(CLASSES[:5]):
        idx = [i for i in range(len(y)) if y[i] == c and rows[i][3].startswith("hit ")]
        names = [name_class(GM_DRUMS.get(int(rows[i][3].split(":")[-1]), ""), table) for i in idx]
        right = sum(n == cls for n in names)
        none = sum(n is None for n in names)
        ear = sum(pred[i] == c for i in idx)
        k = max(1, len(idx))
        print(f"| {cls} | {len(idx)} | {ear / k:.3f} | {right / k:.3f} | {(len(idx) - right - none) / k:.3f} |"
              f" {none / k:.3f} |")


def text_of(mean, scale, w, b):
    def r(v):
        return [round(float(x), 6) for x in v]
    model = {"format": 1, "classes": CLASSES, "mean": r(mean), "scale": r(scale), "w": [r(row) for row in w],
             "b": r(b), "use_from": USE_FROM, "sure_from": SURE_FROM,
             "held_back": "one kit (TR-808) in every soundfont and every kit of one soundfont (MuseScore General), for judging"}
    # One key a line (and one weight row a line), so the compiled-in text stays readable.
    lines = []
    for key, value in model.items():
        if key == "w":
            rows = ",\n ".join(json.dumps(row, separators=(",", ":")) for row in value)
            lines.append(f'"w":[{rows}]')
        else:
            lines.append(json.dumps(key) + ":" + json.dumps(value, separators=(",", ":")))
    return "{" + ",\n".join(lines) + "}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("material")
    ap.add_argument("--embed")
    ap.add_argument("--reference")
    a = ap.parse_args()
    xt, yt, rows_t = load(os.path.join(a.material, "train.tsv"))
    xv, yv, rows_v = load(os.path.join(a.material, "val.tsv"))
    xh, yh, rows = load(os.path.join(a.material, "test.tsv"))
    kit_path = os.path.join(a.material, "kit.tsv")
    xk, yk, rows_k = load(kit_path) if os.path.exists(kit_path) else (None, None, None)
    print(f"train {len(yt)}, val {len(yv)}, held-out {len(yh)} sounds; per class (train):",
          dict(zip(CLASSES, np.bincount(yt, minlength=len(CLASSES)).tolist())))

    # The penalty that does best on a soundfont left out of fitting: each fitting soundfont in
    # turn is judged by a layer fitted on the others (and on "val", same soundfonts, new sounds).
    xa, ya = np.concatenate([xt, xv]), np.concatenate([yt, yv])
    fonts = np.array([r[2].split(":")[0] for r in rows_t + rows_v])
    best = None
    for lam in LAMBDAS:
        losses, right = [], 0
        for font in sorted(set(fonts)):
            out = fonts == font
            mean, scale, used = standardiser(xa[~out])
            w, b = fit((xa[~out] - mean) / scale, ya[~out], lam, used)
            p = probabilities(xa[out], mean, scale, w, b)
            losses.append(-np.mean(np.log(p[np.arange(out.sum()), ya[out]] + 1e-9)))
            right += np.sum(p.argmax(1) == ya[out])
        mean, scale, used = standardiser(xt)
        w, b = fit((xt - mean) / scale, yt, lam, used)
        p = probabilities(xv, mean, scale, w, b)
        ll = -np.mean(np.log(p[np.arange(len(yv)), yv] + 1e-9))
        print(f"L2 {lam:g}: log-loss on a left-out soundfont {np.mean(losses):.4f} (accuracy {right / len(ya):.3f});"
              f" on val {ll:.4f} (accuracy {np.mean(p.argmax(1) == yv):.3f})")
        if best is None or np.mean(losses) < best[0]:
            best = (np.mean(losses), lam)
    lam = best[1]
    print("chosen L2", lam)

    mean, scale, used = standardiser(xa)
    w, b = fit((xa - mean) / scale, ya, lam, used)
    text = text_of(mean, scale, w, b)
    back = json.loads(text)
    mean, scale = np.array(back["mean"], np.float32), np.array(back["scale"], np.float32)
    w, b = np.array(back["w"], np.float32), np.array(back["b"], np.float32)
    report("fitting sounds (train and val)", probabilities(xa, mean, scale, w, b), ya)
    ph = probabilities(xh, mean, scale, w, b)
    report("held-out soundfont (MuseScore General)", ph, yh)
    table = class_words(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "quor-core",
                                     "samples", "class_words.cpp"))
    name_report(rows, ph, yh, table)
    if xk is not None:
        pk = probabilities(xk, mean, scale, w, b)
        report("held-out kit (TR-808 of FluidR3, TimGM6mb and the csound GM bank)", pk, yk)
        name_report(rows_k, pk, yk, table)
    for c in range(len(CLASSES)):
        top = np.argsort(-np.abs(w[c]))[:3]
        print(CLASSES[c], "largest weights:", [(int(i), round(float(w[c, i]), 3)) for i in top], "bias", round(float(b[c]), 3))
    print(f"\n{len(text)} bytes of JSON")

    if a.embed:
        src = open(a.embed).read()
        start = src.index('kCompiledClassifier = R"json(') + len('kCompiledClassifier = R"json(')
        end = src.index(')json"', start)
        with open(a.embed, "w") as f:
            f.write(src[:start] + text + src[end:])
        print("embedded into", a.embed)
    if a.reference:
        # Two held-out sounds per class, each one the layer gets right with a clear margin (so
        # rounding can't swap the order); a class with none right gives its clearest sound.
        lines = ["# Held-out inputs (MuseScore General) with the class and probability the shipped one-shot",
                 "# classifier gives them: input hex, class, probability, the sound's true class and kind."]
        order = np.argsort(-ph, 1)
        margin = ph[np.arange(len(yh)), order[:, 0]] - ph[np.arange(len(yh)), order[:, 1]]
        for c in range(len(CLASSES)):
            idx = [i for i in np.argsort(-margin) if yh[i] == c and order[i, 0] == c][:2]
            if not idx:
                idx = [i for i in np.argsort(-margin) if yh[i] == c][:1]
            for i in idx:
                hexed, cls, font, kind, _ = rows[i]
                lines.append(f"{hexed} {CLASSES[order[i, 0]]} {ph[i, order[i, 0]]:.6f} {cls} {kind.replace(' ', '_')}")
        with open(a.reference, "w") as f:
            f.write("\n".join(lines) + "\n")
        print("wrote", a.reference)


if __name__ == "__main__":
    main()
