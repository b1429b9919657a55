#!/usr/bin/python3
"""Fit the key model's learned weights on the material of key_material.py and print its text.

    models/make/fit_key.py MATERIAL.npz... [--embed SOURCE.cpp]

With --embed SOURCE.cpp (quor-core/analysis/key_model.cpp) the fitted text replaces the one built in.

The register-band profile and the centred log features are computed as the engine computes
them (cuts at MIDI 48, 60 and 72, floor 0.01). The model scores the 24 keys by rotating the
features to each tonic; the first band's weights, the biases and the thresholds are fixed, the
72 weights of the three upper bands are fitted by softmax regression over the 24 keys with a
small L2 penalty, held to the same plain shape as the first band (project()). Accuracy is reported on the held-out progressions.
"""
import hashlib
import json
import sys

import numpy as np

CUTS = [48, 60, 72]
FLOOR = 0.01
LAMBDA = 0.001
BAND0 = np.array([
    [1.116343, -0.005663, -0.183684, -0.446844, 0.141394, 0.117387, -0.188767, 0.50242, -0.097667, -0.273678, -0.566473, -0.114769],
    [1.375458, 0.011432, -0.327573, -0.070789, -0.185793, -0.264924, -0.134264, 0.172954, -0.309865, -0.161988, -0.067386, -0.037263],
])
OUT_B = np.array([-0.799537, 0.799537])


def bands(sal, offset):
    bounds = [0] + [int(np.clip(np.round((c - 33.0) * 10.0), 0, 660)) for c in CUTS] + [660]
    out = np.zeros(12 * (len(bounds) - 1))
    for b in range(len(bounds) - 1):
        for j in range(bounds[b], bounds[b + 1]):
            q = np.round((j - offset) / 10.0)
            pc = int(np.fmod(q + 33.0, 12.0)) % 12
            out[b * 12 + pc] += sal[j]
    total = sal[:660].sum()
    return out / total if total > 0 else out * 0


def features(values):
    out = np.zeros_like(values)
    for s in range(0, len(values), 12):
        v = values[s:s + 12]
        tot = v.sum()
        f = np.log(v / tot + FLOOR) if tot > 0 else np.full(12, np.log(FLOOR))
        out[s:s + 12] = f - f.mean()
    return out


def rotations(f):
    """[12 tonics, 48]: input b*12+k of tonic t is feature b*12 + (t+k)%12."""
    nb = len(f) // 12
    x = np.zeros((12, len(f)))
    for t in range(12):
        for b in range(nb):
            x[t, b * 12:(b + 1) * 12] = np.roll(f[b * 12:(b + 1) * 12], -t)
    return x


def scores(w, xs):
    """w [2, 48]; xs [N, 12, 48] -> [N, 24] with index t*2 + mode as the engine lists them."""
    s = np.einsum("ntk,mk->ntm", xs, w) + OUT_B
    return s.reshape(len(xs), 24)


def accuracy(w, xs, labels):
    return float((scores(w, xs).argmax(1) == labels).mean())


def fit(xs, labels, steps=3000, lr=0.05, weight=None):
    w = np.zeros((2, 48))
    w[:, :12] = BAND0
    free = np.zeros((2, 48), bool)
    free[:, 12:] = True
    m, v = np.zeros_like(w), np.zeros_like(w)
    n = len(xs)
    for i in range(1, steps + 1):
        s = scores(w, xs)
        s -= s.max(1, keepdims=True)
        p = np.exp(s)
        p /= p.sum(1, keepdims=True)
        p[np.arange(n), labels] -= 1
        if weight is not None:
            p *= weight[:, None]
        g = np.einsum("ntm,ntk->mk", p.reshape(n, 12, 2), xs) / n + 2 * LAMBDA * w
        g[~free] = 0
        m = 0.9 * m + 0.1 * g
        v = 0.999 * v + 0.001 * g * g
        w -= lr * (m / (1 - 0.9 ** i)) / (np.sqrt(v / (1 - 0.999 ** i)) + 1e-8)
        project(w)
    return w


def project(w):
    """Keep the learned bands musically plain, as the fixed first band is: the tonic weighs most
    (1.11 to 1.67), the major row favours the major third and the fifth over the minor third,
    the minor row the minor third over the major third."""
    for b in range(1, 4):
        for row in (0, 1):
            r = w[row, b * 12:(b + 1) * 12]
            r[0] = np.clip(r[0], 1.11, 1.67)
            r[1:] = np.minimum(r[1:], r[0] - 0.01)
        major, minor = w[0, b * 12:(b + 1) * 12], w[1, b * 12:(b + 1) * 12]
        major[4] = max(major[4], 0.001)
        major[7] = max(major[7], 0.001)
        major[3] = min(major[3], major[4] - 0.001)
        minor[3] = max(minor[3], minor[4] + 0.001)


FAMILY_NAMES = ["major", "harmonic minor", "natural minor", "Dorian", "Mixolydian", "Aeolian vamp"]


def confusion(pred, labels):
    """Counts of (right, relative, parallel, fifth, other) for predicted and true labels t*2+mode."""
    pt, pm, lt, lm = pred // 2, pred % 2, labels // 2, labels % 2
    d = (pt - lt) % 12
    right = pred == labels
    # relative: C major <-> A minor (the minor tonic three semitones below the major one)
    rel = (pm != lm) & (((lm == 1) & (d == 3)) | ((lm == 0) & (d == 9)))
    par = (pm != lm) & (d == 0)
    fifth = (pm == lm) & ((d == 7) | (d == 5))
    other = ~(right | rel | par | fifth)
    return [int(x.sum()) for x in (right, rel, par, fifth, other)]


def report(w, xs, labels, family, unseen, title="held-out pieces", loop=None):
    """Accuracy as a table: by family, then fitted and unseen progressions apart, then the pieces
    of the two shared-chord loops (`loop`) on their own."""
    pred = scores(w, xs).argmax(1)
    print(f"| {title} | pieces | exact | relative | parallel | fifth | other |")
    print("|---|---|---|---|---|---|---|")
    loop = np.zeros(len(labels), bool) if loop is None else loop
    groups = [("all", ~loop)]
    if family is not None:
        for f in range(int(family.max()) + 1):
            groups.append((FAMILY_NAMES[f], (family == f) & ~loop))
            if unseen is not None:
                groups.append((FAMILY_NAMES[f] + ", unseen progressions", (family == f) & (unseen == 1) & ~loop))
        groups.append(("loop I–V–vi–IV (major)", loop & (family == 0)))
        groups.append(("loop i–VI–III–VII (natural minor)", loop & (family == 2)))
    for name, sel in groups:
        if sel.sum() == 0:
            continue
        c = confusion(pred[sel], labels[sel])
        print(f"| {name} | {int(sel.sum())} | {c[0] / sel.sum():.3f} | {c[1]} | {c[2]} | {c[3]} | {c[4]} |")


def write_reference(path, w, values, xs, labels, family):
    """Two held-out pieces of each family that the model names right with a clear margin (so
    rounding can't swap the order): their 48 band values, the key and the probability."""
    s = scores(w, xs)
    p = np.exp(s - s.max(1, keepdims=True))
    p /= p.sum(1, keepdims=True)
    order = np.argsort(-p, 1)
    margin = p[np.arange(len(p)), order[:, 0]] - p[np.arange(len(p)), order[:, 1]]
    names = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
    lines = ["# Held-out progressions: their 48 register-band values, then the key the compiled-in key",
             "# model names (tonic, mode) and its probability, then the family of the progression."]
    for f in range(int(family.max()) + 1):
        good = [i for i in np.argsort(-margin) if family[i] == f and order[i, 0] == labels[i] and margin[i] > 0.05]
        for i in good[:2]:
            key = f"{names[labels[i] // 2]} {'minor' if labels[i] % 2 else 'major'}"
            vals = " ".join(f"{v:.9g}" for v in values[i])
            lines.append(f"{vals} {key} {p[i, labels[i]]:.6f} {FAMILY_NAMES[f].replace(' ', '_')}")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", path)


def main():
    args = sys.argv[1:]
    source = reference = None
    if "--embed" in args:
        source = args[args.index("--embed") + 1]
        args = [x for x in args if x not in ("--embed", source)]
    if "--reference" in args:
        reference = args[args.index("--reference") + 1]
        args = [x for x in args if x not in ("--reference", reference)]
    parts = [np.load(f) for f in args]
    d = {k: np.concatenate([p[k] for p in parts]) for k in parts[0].files}
    band_values = np.array([bands(s, o) for s, o in zip(d["salience"], d["offset"])])
    xs = np.array([rotations(features(v)) for v in band_values])
    labels = d["tonic"] * 2 + d["minor"]
    held = d["held"].astype(bool)
    # Major and minor pieces weigh the same in all, whatever the number of families of each.
    minor = labels[~held] % 2
    weight = np.where(minor == 1, 0.5 / max(1, minor.sum()), 0.5 / max(1, (1 - minor).sum())) * len(minor)
    weight = weight * len(weight) / weight.sum()
    w = fit(xs[~held], labels[~held], weight=weight)
    base = np.zeros((2, 48))
    base[:, :12] = BAND0
    print(f"fit on {int((~held).sum())} pieces, held out {int(held.sum())}")
    print(f"accuracy fit {accuracy(w, xs[~held], labels[~held]):.3f} held-out {accuracy(w, xs[held], labels[held]):.3f}"
          f" (first band alone: {accuracy(base, xs[held], labels[held]):.3f})")
    if "family" in d:
        print("fitting pieces:")
        report(w, xs[~held], labels[~held], d["family"][~held], None, "fitting pieces")
    family = d["family"][held] if "family" in d else None
    unseen = d["unseen"][held] if "unseen" in d else None
    # key_material.py --part loops-held: seeds from 300,000 on, judged apart
    loop = (d["seed"][held] >= 300000) & (d["seed"][held] < 400000)
    if source:
        src = open(source).read()
        a = src.index('R"json(') + len('R"json(')
        before = np.array(json.loads(src[a:src.index(')json"', a)])["out_w"])
        print("the model built in until now:")
        report(before, xs[held], labels[held], family, unseen, loop=loop)
        print("the fitted model:")
    report(w, xs[held], labels[held], family, unseen, loop=loop)
    for row, name in ((0, "major"), (1, "minor")):
        for b in range(4):
            r = w[row, b * 12:(b + 1) * 12]
            print(name, b, "tonic", round(r[0], 3), "max at", int(r.argmax()), "m3", round(r[3], 3), "M3", round(r[4], 3), "5th", round(r[7], 3))
    sha = hashlib.sha256(b"".join(open(f, "rb").read() for f in args)).hexdigest()
    model = {"format": 2, "cuts": CUTS, "floor": FLOOR, "hidden_w": [], "hidden_b": [],
             "out_w": [[round(float(x), 6) for x in w[0]], [round(float(x), 6) for x in w[1]]],
             "out_b": [float(x) for x in OUT_B], "likely_from": 0.36, "sure_from": 2.0,
             "lambda": LAMBDA, "hidden": 0, "data_sha256": sha}
    text = json.dumps(model, indent=1)
    if source:
        src = open(source).read()
        a = src.index('R"json(') + len('R"json(')
        b = src.index(')json"', a)
        with open(source, "w") as f:
            f.write(src[:a] + text + src[b:])
    print(len(text), "bytes")
    if reference:
        write_reference(reference, np.array(model["out_w"]), band_values[held], xs[held], labels[held],
                        family if family is not None else np.zeros(int(held.sum()), int))


if __name__ == "__main__":
    main()
