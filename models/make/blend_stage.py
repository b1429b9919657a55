#!/usr/bin/python3
"""Put the blend stage after a trained tagger's scores and export the whole as one network.

    models/make/blend_stage.py IN.onnx OUT.onnx [--from 0.2] [--to 0.5] [--lead 0.1] [--floor 0.66]
        [--unsure stringsBrass]

A blend of many kinds of instrument (a mix) should name each kind about once, as the training
labels of a mix do, so that no kind leads by the number of its labels; a sound of one kind keeps
its scores. After the 39 sigmoids, each instrument group's strongest weighted label M is taken
(as the eighth root of the sum of eighth powers of weight x score, the weights those the content
classes give the labels); b rises from 0 where the other groups' M add up to --from, to 1 where
they add up to --to; and every label of a group is scaled by (1 - b) + b x min(M / N, 1), N the
group's strength as the content classes add it (the root of the sum of squares). Labels of no
instrument group (music, silence, noise, sine) are left as they are.

Then the cap (--lead): as far as b again, the strongest group's labels are scaled so that its
strength leads the next group's by at most --lead, but never below --floor. A blend names each kind
about once and still the kind heard clearest can lead the rest by far (a kit over a quiet bass);
the content classes call a group sure when it leads the next by 0.25, and a mix is never one group
for sure. The floor is where the content classes' own bass and drum measures (at most 0.9) can't
lead the capped group by 0.25 either.

--unsure names the sound groups (the engine's names, joined by commas) that the network hears
wrongly too often to be sure of, as measured on sounds it never trained on; the file carries them
as its "unsure_groups" entry, and the engine never calls a sound of those groups sure.

Made of MatMul, Mul, Add, Sub, Div, Sqrt, Relu and ReduceMax at opset 11, which the engine's
runtime runs; the export is checked against that runtime on inputs where each part of the stage
acts (that runtime once read a constant divided by a tensor the other way round). Also writes
make/reference/tagger.txt for the new file, as train_tagger.py does.
"""
import argparse
import sys

import numpy as np
import torch

import train_tagger as tt


def kit_and_bass():
    """The mel block of ten seconds of a made-up kit (a falling kick, a noise snare, hats) over a
    sine bass on four roots: a blend where the kit leads far and the cap brings it down."""
    import tagfront

    rate = tagfront.RATE
    t = np.arange(10 * rate) / rate
    r = np.random.default_rng(1)

    def bright(n, width):  # noise less its low part
        return n - np.convolve(n, np.ones(width) / width, "same")

    roots = np.array([65.4, 55.0, 43.7, 49.0])[(t // 2).astype(int) % 4]
    x = 0.5 * np.sin(2 * np.pi * roots * t)
    for beat in range(20):
        a = int(beat * 0.5 * rate)
        d = t[:int(0.3 * rate)]
        if beat % 2 == 0:
            hit = 0.9 * np.sin(2 * np.pi * np.cumsum(45.0 + 60.0 * np.exp(-d / 0.02)) / rate)
        else:
            hit = 0.35 * bright(r.uniform(-1, 1, len(d)), 20)
        x[a:a + len(d)] += hit * np.exp(-d / 0.06)
        for off in (0, int(0.25 * rate)):
            x[a + off:a + off + 2000] += 0.12 * bright(r.uniform(-1, 1, 2000), 3) * np.exp(-np.arange(2000) / 400)
    return tagfront.mel_of(x / np.abs(x).max() * 0.7)


GROUPS = ("drums", "bass", "guitars", "keys", "synths", "stringsBrass", "vocals", "fx")


def mark_unsure(path, groups):
    """Writes the groups into the file's "unsure_groups" entry, replacing one it has."""
    import onnx

    names = [g.strip() for g in groups.split(",") if g.strip()]
    for g in names:
        assert g in GROUPS, f"not a sound group: {g}"
    m = onnx.load(path)
    kept = [p for p in m.metadata_props if p.key != "unsure_groups"]
    del m.metadata_props[:]
    m.metadata_props.extend(kept)
    m.metadata_props.add(key="unsure_groups", value=",".join(names))
    onnx.save(m, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("source", help="a tagger.onnx of train_tagger.py (a file that has the stage already is read without it)")
    ap.add_argument("out")
    ap.add_argument("--from", dest="start", type=float, default=tt.BLEND_FROM)
    ap.add_argument("--to", dest="full", type=float, default=tt.BLEND_TO)
    ap.add_argument("--lead", type=float, default=tt.BLEND_LEAD, help="the cap's lead; below 0, no cap")
    ap.add_argument("--floor", type=float, default=tt.LEAD_FLOOR)
    ap.add_argument("--unsure", default="", help="sound groups never called sure, joined by commas")
    ap.add_argument("--no-bass-rule", action="store_true",
                    help="weigh the groups without the content classes' bass guitar rule (the stage before it)")
    ap.add_argument("--halfway", metavar="OTHER",
                    help="stage the network halfway between source and OTHER: their weights averaged (two "
                         "states trained on from one network, of one width)")
    a = ap.parse_args()
    base = tt.read_network(a.source)
    if a.halfway:
        other = tt.read_network(a.halfway)
        if other.width != base.width:
            sys.exit(f"--halfway: {a.halfway} is of width {other.width:g}, {a.source} of {base.width:g}")
        mine, theirs = base.state_dict(), other.state_dict()
        base.load_state_dict({k: (v + theirs[k]) / 2 if v.is_floating_point() else v for k, v in mine.items()})
    base.eval()
    model = tt.BlendStage(base, a.start, a.full, a.lead if a.lead >= 0 else None, a.floor,
                          bass_rule=not a.no_bass_rule)
    model.eval()
    tt.export(model, a.out)
    if a.unsure:
        mark_unsure(a.out, a.unsure)
    import cv2

    net = cv2.dnn.readNetFromONNX(a.out)
    for name, block in (("fixed input", tt.fixed_input()), ("1 kHz sine", tt.sine_block()),
                        ("kit and bass", kit_and_bass())):
        x = block[None, None].astype(np.float32)
        net.setInput(x)
        got = net.forward()
        with torch.no_grad():
            want = model(torch.from_numpy(x)).numpy()
            plain = base(torch.from_numpy(x)).numpy()
        print(f"{name}: engine runtime against torch {np.abs(got - want).max():.2e}, "
              f"stage against none {np.abs(want - plain).max():.2e}")
    tt.write_reference(model)


if __name__ == "__main__":
    main()
